/*
 * Answers the host's object calls from three tables: the constant VarTable, and CmdTable and
 * VarValues, which the GPI start fills in. GPICallBack hands each code to Dispatch, which starts
 * or ends the driver or writes a description into the host's record. The host walks the object
 * list by number, gets an identifier for each entry and passes that identifier back for the
 * details. fVariableDo uses the low word of such an identifier as its table row. The texts of the
 * driver itself come from the message file, so they need the handle that DriverInit attaches.
 */
#include "gpi/GpiObjects.h"

#include "gpi/DriverEntry.h"
#include "gpi/ErrorReporting.h"
#include "gpi/HostRecords.h"
#include "platform/HostServices.h"

#include <cstring>

// The row order is part of the interface: a command's row is the low word of its identifier and
// also picks its parameters in kCommandParams, so both tables must be reordered together. The
// third text is the name of the exported function that carries out the command.
std::array<TGpiCommand, kGpiCommands> CmdTable{{
    {"SetAnalogOut", "", "SetAnalogOut", 0, 3, {}},
    {"SetDigitalOut", "", "SetDigitalOut", 0, 3, {}},
    {"SetDigitalPort", "", "SetDigitalPort", 0, 3, {}},
    {"CTChannelReset", "", "CTChannelReset", 0, 2, {}},
}};

// Zero from the load on, so a value request that comes before the GPI start reads 0.
std::array<std::array<TVarValue, kVarValueSlots>, kGpiVariables> VarValues{};

namespace {

// The parameters of the commands, as the GPI start writes them.
constexpr std::array<std::array<TGpiParameter, 3>, kGpiCommands> kCommandParams{{
    {{{"lCardID", kGpiTypeInteger}, {"lChannelNumber", kGpiTypeInteger}, {"dVoltage", kGpiTypeDouble}}},
    {{{"lCardID", kGpiTypeInteger}, {"lChannelNumber", kGpiTypeInteger}, {"lLevel", kGpiTypeInteger}}},
    {{{"lCardID", kGpiTypeInteger}, {"lPortNumber", kGpiTypeInteger}, {"lPortValue", kGpiTypeInteger}}},
    {{{"lCardID", kGpiTypeInteger}, {"lChannelNumber", kGpiTypeInteger}, {}}},
}};

// The value hooks: no value (which converts to 0) for any variable.
TVarValue VarValueHook0(std::string_view) {
    return {};
}
TVarValue VarValueHook1(std::string_view) {
    return {};
}
TVarValue VarValueHook2(std::string_view) {
    return {};
}
bool VarRequest16Hook(std::string_view) {
    // fVariableDo drops this result: request 16 answers 1 whatever the hook gives.
    return false;
}
bool VarRequest32Hook(std::string_view) {
    return false;
}

// A message text of the driver's message file into a host field of `fieldSize` bytes. The host
// writes into the driver's own buffer, told the field's size; the field gets a bounded copy.
void MessageText(void* field, std::size_t fieldSize, std::uint16_t number, std::int32_t selector = -1) {
    // Zero-filled, so a message that the host does not supply ends up as an empty text in the
    // field.
    std::array<char, kMsgParamSize> text{};
    const std::uint16_t id = gpi::DriverId();
    GfsWemiGetMessageText(id, gpi::MsgFileHandle(id), number, selector, text.data(),
                          static_cast<std::uint16_t>(fieldSize));
    text.back() = '\0';
    gpi::WriteTerminatedText(field, fieldSize, std::string_view(text.data()));
}

void GpiStart() {
    // Must come first: it attaches the message file whose handle MessageText passes for the
    // driver's texts in later calls.
    DriverInit();
    for (std::size_t row = 0; row < kGpiVariables; ++row) {
        const TGpiVariable& v = VarTable[row];
        const TVarValue given[kVarValueSlots] = {VarValueHook0(v.Name), VarValueHook1(v.Name),
                                                 VarValueHook2(v.Name)};
        // Only the member that matches the variable's type is taken over and the other is set to
        // 0. For dVoltage, Real is kept and Integer is 0; for lCardID it is the other way round.
        for (std::size_t s = 0; s < kVarValueSlots; ++s)
            VarValues[row][s] =
                v.Type == kGpiTypeDouble ? TVarValue{given[s].Real, 0} : TVarValue{0.0, given[s].Integer};
    }
    for (std::size_t row = 0; row < kGpiCommands; ++row) {
        TGpiCommand& c = CmdTable[row];
        // Cleared before the copy, so a repeated start gives the same table. Only ParamCount
        // entries are copied: CTChannelReset has 2, so the empty third entry of its row stays out.
        c.Params = {};
        for (std::size_t k = 0; k < c.ParamCount && k < kCommandParams[row].size(); ++k)
            c.Params[k] = kCommandParams[row][k];
    }
}

void DriverInfo(TGpiDriverInfo info) {
    MessageText(info.Field(TGpiDriverInfo::kText1), TGpiDriverInfo::kText1Field, 1);
    MessageText(info.Field(TGpiDriverInfo::kText2), TGpiDriverInfo::kText2Field, 2);
    MessageText(info.Field(TGpiDriverInfo::kText5), TGpiDriverInfo::kText5Field, 5);
    MessageText(info.Field(TGpiDriverInfo::kText6), TGpiDriverInfo::kText6Field, 6);
    MessageText(info.Field(TGpiDriverInfo::kText7), TGpiDriverInfo::kText7Field, 7);
    MessageText(info.Field(TGpiDriverInfo::kText8), TGpiDriverInfo::kText8Field, 8);
    MessageText(info.Field(TGpiDriverInfo::kText9), TGpiDriverInfo::kText9Field, 9);
    info.SetValue1(200);
    // The count must match the numbers that ObjectEntry serves: 1 driver, 6 variables and 4
    // commands make 11.
    info.SetObjectCount(kGpiObjectCount);
}

void ObjectEntry(TGpiObjectEntry entry, std::int64_t number) {
    // Numbers start at 1, and one outside 1 to 11 leaves the host's entry unwritten. The limits 2,
    // 7, 8 and 11 follow from the table sizes, so a new variable or command moves them together
    // with kGpiObjectCount.
    if (number == 1) {
        MessageText(entry.NameField(), TGpiObjectEntry::kNameField, 3);
        entry.SetType(kGpiObjectDriver);
        entry.SetIdentifier(kGpiDriverId);
    } else if (number >= 2 && number <= 7) {
        const auto row = static_cast<std::size_t>(number - 2);
        entry.SetName(VarTable[row].Name);
        entry.SetType(kGpiObjectVariable);
        // Number 4 is row 2, dVoltage, and gets the identifier 0x100002.
        entry.SetIdentifier(row | kGpiVariableIds);
    } else if (number >= 8 && number <= 11) {
        const auto row = static_cast<std::size_t>(number - 8);
        entry.SetName(CmdTable[row].Name);
        entry.SetType(kGpiObjectCommand);
        entry.SetIdentifier(row | kGpiCommandIds);
    }
}

void ObjectDetails(void* data, std::int64_t identifier) {
    // Undoes the identifiers of ObjectEntry: the high word is the object type and the low word the
    // row. 0x100002 gives 16, a variable, and row 2; 0x200003 gives 32, a command, and row 3,
    // CTChannelReset. This works because kGpiVariableIds and kGpiCommandIds are the type numbers
    // shifted left by 16 bits.
    const auto kind = static_cast<std::uint16_t>((identifier >> 16) & 0xFFFF);
    const auto row = static_cast<std::size_t>(identifier & 0xFFFF);
    if (kind == kGpiObjectVariable) {
        if (row >= kGpiVariables) return; // no such variable: nothing written
        const TGpiVariable& v = VarTable[row];
        const TGpiVariableInfo info(data);
        info.SetType(v.Type);
        info.SetWords(v.Word1, v.Word2);
        info.SetText(v.Text);
        info.SetAccessFunction(v.AccessFunction);
    } else if (kind == kGpiObjectCommand) {
        if (row >= kGpiCommands) return; // no such command: nothing written
        const TGpiCommand& c = CmdTable[row];
        const TGpiCommandInfo info(data);
        info.SetText(c.Text);
        info.SetFunction(c.Function);
        info.SetWord(c.Word);
        info.SetParamCount(c.ParamCount);
        for (std::size_t k = 0; k < c.ParamCount && k < kGpiMaxParameters; ++k)
            info.SetParam(k + 1, c.Params[k].Name, c.Params[k].Type);
    } else {
        // The driver's identifier 1 has a high word of 0 and lands here, as does an identifier of
        // any other kind.
        const TGpiDriverDetails details(data);
        details.SetText1("");
        details.SetText2("");
        // Both names come from message 4 and differ only in the selector, 0 or 1; the other texts
        // use the default of -1.
        MessageText(details.Field(TGpiDriverDetails::kName0), TGpiDriverDetails::kName0Field, 4, 0);
        MessageText(details.Field(TGpiDriverDetails::kName1), TGpiDriverDetails::kName1Field, 4, 1);
        details.SetValues(0, 201);
    }
}

void Dispatch(std::uint16_t code, std::int64_t param, void* data) {
    switch (code) {
    case GPI_START:
        return GpiStart();
    case GPI_END:
        return DriverExit();
    case GPI_DRIVER_INFO:
        // The record codes write through Data, so a null pointer skips them; start and end do not
        // use it.
        if (data != nullptr) DriverInfo(TGpiDriverInfo(data));
        return;
    case GPI_OBJECT_LIST:
        if (data != nullptr) ObjectEntry(TGpiObjectEntry(data), param);
        return;
    case GPI_OBJECT_DETAILS:
        if (data != nullptr) ObjectDetails(data, param);
        return;
    default:
        return;
    }
}

} // namespace

extern "C" std::int32_t GPICallBack([[maybe_unused]] void* Reserved, std::uint16_t Code, std::int64_t Param,
                                    void* Data) noexcept {
    try {
        Dispatch(Code, Param, Data);
    } catch (...) {
        // Nothing may escape to the host.
    }
    // Also reached after a caught exception, so the host cannot tell from the result whether the
    // code was carried out.
    return 1;
}

extern "C" std::int32_t fVariableDo([[maybe_unused]] void* Reserved, std::int64_t VarIndex,
                                    std::uint16_t Request, [[maybe_unused]] std::int32_t Arg1,
                                    [[maybe_unused]] std::int32_t Arg2, void* Value) noexcept {
    // The mask lets a full identifier and a bare row number work alike: 0x100002 and 2 both select
    // dVoltage. A VarIndex of -1 becomes 65535 and is refused by the next check.
    const auto row = static_cast<std::size_t>(VarIndex & 0xFFFF);
    if (row >= kGpiVariables) return 0; // no such variable
    const TGpiVariable& v = VarTable[row];
    switch (Request) {
    case VAR_REQUEST_16:
        VarRequest16Hook(v.Name);
        return 1;
    case VAR_REQUEST_32:
        VarRequest32Hook(v.Name);
        return 1;
    case VAR_GET_VALUE_1:
    case VAR_GET_VALUE_2: {
        if (Value == nullptr) return 0;
        // Request 48 reads slot 1 and request 64 slot 2; slot 0 is filled at the start but not
        // served here.
        const TVarValue& slot = VarValues[row][Request == VAR_GET_VALUE_1 ? 1 : 2];
        if (v.Type == kGpiTypeDouble)
            gpi::StoreReal(Value, 0, slot.Real);
        else
            gpi::StoreLE<std::int32_t>(Value, 0, slot.Integer);
        return 1;
    }
    case VAR_REQUEST_80:
    case VAR_REQUEST_81:
    case VAR_REQUEST_96:
        return 1; // these act only on variable types that no row has
    default:
        return 0;
    }
}
