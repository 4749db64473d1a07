// The host's object interface: GPICallBack starts and ends the driver, describes it and lists its
// objects (the driver, six variables and four commands) with their details; fVariableDo is the
// access function of the six variables, which name the parameters of the direct commands.
//
// Both exports run on the host's calling thread and take no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Variable types.
inline constexpr std::uint16_t kGpiTypeDouble = 16;
inline constexpr std::uint16_t kGpiTypeInteger = 32;
// Object types.
inline constexpr std::uint16_t kGpiObjectDriver = 101;
inline constexpr std::uint16_t kGpiObjectVariable = 16;
inline constexpr std::uint16_t kGpiObjectCommand = 32;
// Object identifiers: the driver 1, variable row k k or $100000, command row k k or $200000.
inline constexpr std::uint64_t kGpiDriverId = 1;
inline constexpr std::uint64_t kGpiVariableIds = 0x100000;
inline constexpr std::uint64_t kGpiCommandIds = 0x200000;

// GPICallBack codes and fVariableDo requests.
enum : std::uint16_t {
    GPI_START = 16,
    GPI_END = 17,
    GPI_DRIVER_INFO = 32,
    GPI_OBJECT_LIST = 48,
    GPI_OBJECT_DETAILS = 64,
};
enum : std::uint16_t {
    VAR_REQUEST_16 = 16,
    VAR_REQUEST_32 = 32,
    VAR_GET_VALUE_1 = 48,
    VAR_GET_VALUE_2 = 64,
    VAR_REQUEST_80 = 80,
    VAR_REQUEST_81 = 81,
    VAR_REQUEST_96 = 96,
};

struct TGpiVariable {
    std::string_view Name; // 18 bytes with the terminator at most
    std::uint16_t Type;
    std::uint32_t Word1;
    std::uint32_t Word2;
    std::string_view Text;           // 13 bytes with the terminator at most
    std::string_view AccessFunction; // 35 bytes with the terminator at most
};

inline constexpr std::size_t kGpiVariables = 6;
inline constexpr std::array<TGpiVariable, kGpiVariables> VarTable{{
    {"lCardID", kGpiTypeInteger, 0, 0, "", "fVariableDo"},
    {"lChannelNumber", kGpiTypeInteger, 0, 0, "", "fVariableDo"},
    {"dVoltage", kGpiTypeDouble, 0, 0, "", "fVariableDo"},
    {"lLevel", kGpiTypeInteger, 0, 0, "", "fVariableDo"},
    {"lPortNumber", kGpiTypeInteger, 0, 0, "", "fVariableDo"},
    {"lPortValue", kGpiTypeInteger, 0, 0, "", "fVariableDo"},
}};

struct TGpiParameter {
    std::string_view Name; // 17 bytes with the terminator at most
    std::uint16_t Type = 0;
};

inline constexpr std::size_t kGpiMaxParameters = 10;

struct TGpiCommand {
    std::string_view Name;     // 17 bytes with the terminator at most
    std::string_view Text;     // 13 bytes with the terminator at most
    std::string_view Function; // 34 bytes with the terminator at most
    std::uint16_t Word = 0;
    std::uint16_t ParamCount = 0;
    std::array<TGpiParameter, kGpiMaxParameters> Params{};
};

inline constexpr std::size_t kGpiCommands = 4;
// The names and counts are fixed; the parameters are written at every GPI start.
extern std::array<TGpiCommand, kGpiCommands> CmdTable;

// A value slot of a variable: a double or a 32-bit integer by the variable's type.
struct TVarValue {
    double Real = 0.0;
    std::int32_t Integer = 0;
};
inline constexpr std::size_t kVarValueSlots = 3;
// Per variable row, three value slots, filled at GPI start; 1 is read by request 48, 2 by 64.
extern std::array<std::array<TVarValue, kVarValueSlots>, kGpiVariables> VarValues;

// The number of objects that code 48 lists.
inline constexpr std::uint32_t kGpiObjectCount = 11;

extern "C" {
// Runs code `Code` with its parameter on the host record at Data (see the codes above); any
// other code does nothing. The first argument is not read. The result is 1 in every case.
std::int32_t GPICallBack(void* Reserved, std::uint16_t Code, std::int64_t Param, void* Data) noexcept;
// The access function of the variables: the row is the low 16 bits of VarIndex. 1 for the
// requests 16, 32, 48, 64, 80, 81 and 96 on a row of the table; 0 for every other request, a row
// beyond the table, or requests 48 and 64 without a Value.
std::int32_t fVariableDo(void* Reserved, std::int64_t VarIndex, std::uint16_t Request, std::int32_t Arg1,
                         std::int32_t Arg2, void* Value) noexcept;
}
