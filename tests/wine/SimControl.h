// The test-only exports of the driver DLL's test build (vantrelgpi.dll linked with the simulated
// platform): they set up the simulated boxes that live inside that DLL and report on them. The
// product DLL has none of them.
//
// Each is exported by ordinal only; the test host finds them with GetProcAddress.
#pragma once

#include <cstdint>

namespace simcontrol {

inline constexpr int kResetOrdinal = 900;
inline constexpr int kAddBoxOrdinal = 901;
inline constexpr int kListBoardsOrdinal = 902;
inline constexpr int kDeliverFramesOrdinal = 903;
inline constexpr int kFrameLayoutOrdinal = 904;
inline constexpr int kExpectedFrameOrdinal = 905;
inline constexpr int kBoardStateOrdinal = 906;
inline constexpr int kInputSettingsOrdinal = 907;
inline constexpr int kDialogControlIdOrdinal = 908;
inline constexpr int kSimulatedDialogUserOrdinal = 920;
inline constexpr int kDeviceChangeWindowOrdinal = 921;

// The frame a box sends: its parts and their word counts.
struct FrameLayout {
    std::uint32_t audioOrder = 0; // 1: the parts in the order AD, counters, TTL; 0: TTL, counters, AD
    std::uint32_t ttlWords = 0;
    std::uint32_t counters = 0; // two words each, low word first
    std::uint32_t adWords = 0;  // in the order of the host's channel list
};

// What is left open or went wrong on a board and its box.
struct BoardState {
    std::int32_t adapterOpenHandles = 0;
    std::int32_t boxOpenHandles = 0;
    std::int32_t acquisitionRunning = 0; // the board has a measurement processor
    std::int32_t acquisitionError = 0;   // its last error (0 without one)
    std::uint64_t overrunFrames = 0;     // frames the box lost for a full kernel buffer
    std::uint32_t framingFaults = 0;     // register requests not framed as the box takes them
};

// The hardware settings of one input channel, as the dialog stores them.
struct InputChannelRecord {
    std::uint32_t gainIndex = 0;
    std::uint32_t polarity = 0;
    std::uint32_t counterMode = 0;
    std::uint32_t digitalBitWidth = 0;
    std::uint32_t counterEdge = 0;
    std::int32_t counterStartValue = 0;
    std::uint32_t countDirection = 0;
    std::uint32_t counterDataWidth = 0;
    std::uint32_t frequencyResolution = 0;
    std::uint32_t counterResolution = 0;
    std::uint32_t interpolation = 0;
    std::uint32_t clearOnStart = 0;
    std::uint32_t resetInputMode = 0;
    std::uint32_t resetEdgeLevel = 0;
    std::uint32_t timestampMode = 0;
    std::uint32_t timestampResolution = 0;
};

using ResetFn = std::int32_t (*)();
using AddBoxFn = std::int32_t (*)(std::uint32_t moduleIdent);
using ListBoardsFn = std::int32_t (*)();
using DeliverFramesFn = std::uint64_t (*)(std::int32_t slot, std::uint64_t frames);
using FrameLayoutFn = std::int32_t (*)(std::int32_t slot, FrameLayout* layout);
using ExpectedFrameFn = std::uint32_t (*)(std::int32_t slot, std::uint64_t frame, std::uint16_t* words,
                                          std::uint32_t capacity);
using BoardStateFn = std::int32_t (*)(std::int32_t slot, BoardState* state);
using InputSettingsFn = std::int32_t (*)(std::int32_t slot, std::int32_t kind, std::int32_t channel,
                                         InputChannelRecord* record);
using DialogControlIdFn = std::int32_t (*)(const wchar_t* name);
using SimulatedDialogUserFn = std::int32_t (*)();
using DeviceChangeWindowFn = void* (*)();

} // namespace simcontrol

extern "C" {
// 900: the simulated machine without boxes, the device-interface enumeration bound, the settings
// at their defaults, a fresh hardware settings dialog that shows as the real Win32 dialog; the
// driver's file is this DLL with its real version block.
// 1 = done.
std::int32_t SimControlReset();
// 901: a box of the preset module `moduleIdent` in the next slot, streaming only the frames
// delivered through 903. Its slot, or -1.
std::int32_t SimControlAddBox(std::uint32_t moduleIdent);
// 902: the driver's board list from the boxes present, as its start-up finds them. Their number.
std::int32_t SimControlListBoards();
// 903: the box of `slot` sends `frames` frames; returns once its board's acquisition thread has
// taken them all (or after a generous deadline). The frames it took.
std::uint64_t SimControlDeliverFrames(std::int32_t slot, std::uint64_t frames);
// 904: the layout of the frames the box of `slot` sends now. 1 = done, 0 = no such box.
std::int32_t SimControlFrameLayout(std::int32_t slot, simcontrol::FrameLayout* layout);
// 905: the words of frame `frame` (counted from 0) of the box of `slot`, at most `capacity` of them
// written; the number of words of a frame, 0 for no such box.
std::uint32_t SimControlExpectedFrame(std::int32_t slot, std::uint64_t frame, std::uint16_t* words,
                                      std::uint32_t capacity);
// 906: the state of the board of `slot` and its box. 1 = done, 0 = no such box.
std::int32_t SimControlBoardState(std::int32_t slot, simcontrol::BoardState* state);
// 907: the settings record of input channel `channel` of kind `kind` (0 analog, 1 digital, 2
// counter) of board slot `slot`. 1 = done, 0 = no such record.
std::int32_t SimControlInputSettings(std::int32_t slot, std::int32_t kind, std::int32_t channel,
                                     simcontrol::InputChannelRecord* record);
// 908: the window id, in the shown hardware settings dialog, of its control named `name` (a
// zero-terminated UTF-16 text); -1 when the dialog has no such control.
std::int32_t SimControlDialogControlId(const wchar_t* name);
// 920: from now on the hardware settings dialog shows to a simulated user who presses OK at once
// (no window, no display needed). The number of dialog shows so far.
std::int32_t SimControlSimulatedDialogUser();
// 921: the device-change manager's window (the real message-only window), nil without a manager.
void* SimControlDeviceChangeWindow();
}
