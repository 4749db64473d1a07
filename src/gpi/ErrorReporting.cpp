/*
 * Keeps the last error number, one shared parameter buffer and a table of message file handles
 * indexed by driver id, and passes them to the host's message service. AttachMessageFile has to
 * fill the id's slot before ReportError can pass a handle other than 0. Each naming call
 * overwrites MsgParam, so its text must be used before the next name is fetched.
 */
#include "gpi/ErrorReporting.h"

#include "platform/HostServices.h"

#include <algorithm>
#include <cstring>

std::uint32_t LastMeasError = 0;
std::array<char, kMsgParamSize> MsgParam{};
std::array<std::uint32_t, kMsgFileSlots> MsgFileHandles{};

void ReportError([[maybe_unused]] TMeasHost Host, std::int32_t Code, const char* Text,
                 std::uint16_t WithText) {
    if (Code <= 0) return;
    // Recorded before the host is called, so NoError already gives false during the message.
    LastMeasError = static_cast<std::uint32_t>(Code);
    const std::uint16_t id = gpi::DriverId();
    GfsWemiShowMessage(id, gpi::MsgFileHandle(id), static_cast<std::uint32_t>(Code), Text, WithText);
}

bool NoError() {
    return LastMeasError == 0;
}

namespace gpi {

namespace {
constexpr char kMessageFile[] = "VANTREL";

// The host writes zero-terminated texts into MsgParam; the last byte stays a terminator
// whatever it wrote.
void TerminateMsgParam() {
    MsgParam.back() = '\0';
}
} // namespace

std::uint16_t DriverId() {
    return static_cast<std::uint16_t>(GfsWemiGetDriverId() & 0xFFFFu);
}

std::uint32_t* MsgFileHandleSlot(std::uint16_t id) {
    if (id >= MsgFileHandles.size()) return nullptr;
    return &MsgFileHandles[id];
}

std::uint32_t MsgFileHandle(std::uint16_t id) {
    const std::uint32_t* slot = MsgFileHandleSlot(id);
    return slot == nullptr ? 0 : *slot;
}

bool AttachMessageFile(std::uint16_t id) {
    std::uint32_t* slot = MsgFileHandleSlot(id);
    if (id == 0 || slot == nullptr) return false;
    GfsWemiAttachMessageFile(id, kMessageFile, slot);
    // Success is read from the slot alone, so a handle left there earlier would count too;
    // DriverInit therefore releases the slot before it attaches.
    return *slot != 0;
}

void ReleaseMessageFile(std::uint16_t id) {
    std::uint32_t* slot = MsgFileHandleSlot(id);
    if (id == 0 || slot == nullptr || *slot == 0) return;
    GfsWemiReleaseMessageFile(id, slot);
    *slot = 0;
}

void SetMsgParam(std::string_view text) {
    // One byte is kept for the terminator: 300 characters are cut to 255 and the zero goes to
    // index 255.
    const std::size_t n = std::min(text.size(), MsgParam.size() - 1);
    std::memcpy(MsgParam.data(), text.data(), n);
    MsgParam[n] = '\0';
}

std::string_view MsgParamText() {
    TerminateMsgParam();
    return std::string_view(MsgParam.data());
}

void ChannelNameToMsgParam(TMeasHost host, std::uint32_t group, std::uint16_t index) {
    // Emptied first, so that a call that writes nothing leaves an empty text and not the previous
    // name.
    MsgParam[0] = '\0';
    GfsMeasGetChannelName(host.Address(), group, index, MsgParam.data(),
                          static_cast<std::uint16_t>(MsgParam.size()));
    TerminateMsgParam();
}

void GroupNameToMsgParam(TMeasHost host, std::uint32_t group) {
    MsgParam[0] = '\0';
    GfsMeasGetGroupName(host.Address(), group, MsgParam.data(), static_cast<std::uint16_t>(MsgParam.size()));
    TerminateMsgParam();
}

} // namespace gpi
