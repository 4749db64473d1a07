// Names of the rows of a parameterised test's table: each row carries a `name`, written as an
// identifier (letters and digits), that becomes the test's name, so that a failing row says which
// case it is.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testrows {

template <class Row> std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

} // namespace testrows
