// Board results in test output by name: a failing expectation on a TResult prints
// "ERR_DEVICE (-99)" where a plain integer would print -99.
//
//     EXPECT_EQ(TResult{DIO_SetTTLPort(0, 3, 0x5A)}, TResult{ERR_DEVICE});
#pragma once

#include "device/BoardResult.h"

#include <ostream>

struct TResult {
    BoardResult Code = 0;
    friend bool operator==(TResult, TResult) = default;
};

// GoogleTest finds this printer by argument-dependent lookup.
inline void PrintTo(TResult result, std::ostream* os) {
    const std::string_view name = ResultName(result.Code);
    if (name.empty())
        *os << result.Code;
    else
        *os << name << " (" << result.Code << ")";
}
