// The state of one board slot and the global table of the board slots.
//
// The record has no lock. Host threads write it through the board-level operations; a board's
// acquisition thread reads the list and frame fields while it runs and writes only the
// latest-value slots (under its own update lock). The fields the thread reads are written only
// while it does not run.
#pragma once

#include "device/BoardSlots.h"
#include "hardware/FlashUnit.h"
#include "hardware/OwnedRef.h"

#include <array>
#include <cstdint>
#include <string>

class TMeasurementProcessor; // the board's acquisition thread
class TDigitalIOHandler;     // the board's digital ports, scan list and sample queues

inline constexpr int kMaxChannelList = 16;

// An AD correction value as stored on the card: four bytes, the first one lowest.
using TADCorrectionValue = std::array<std::uint8_t, 4>;

struct TBoard {
    std::int32_t ID = 0;
    std::uint32_t dwAlteraRevision = 0; // FPGA revision, six hex digits such as $140201
    bool bIsConnected = false;
    bool bIsMapped = false;
    std::u16string AliasName;
    std::u16string Serial;
    TFlashData Flashdaten;
    std::uint32_t dwProperties = 0;        // property word (register 30)
    std::uint32_t dwBaseFrequency = 0;     // base clock of the sample-rate divisor in Hz
    std::uint32_t dwModulIdent = 0;        // module ident (register 39)
    std::uint32_t dwCounterModulIdent = 0; // counter module ident (register 127)
    std::uint32_t dwPCM4220Mode0 = 0;      // image of register 59 (audio modules)
    std::uint32_t dwPCM4220Mode1 = 0;      // image of register 61 (audio modules)
    bool bOptodecoupled = false;
    bool bIsOutputModul = false;
    bool bIsSimultanModul = false;
    bool bIsCounterModul = false;
    bool bIsAudioModul = false;
    bool bSwAdjustments = false;
    std::uint32_t nModusregister0 = 0;
    std::uint32_t dwMasterSlave = 0; // 0 standalone, 1 master, 2 slave
    bool bDifferentialEnabled = false;
    TOwnedRef<TMeasurementProcessor> cMeasProcessor; // the acquisition thread, or none
    std::uint32_t nBurstLen = 0;                     // frame length in bytes
    std::uint32_t wBurstLen = 0;                     // frame length in words
    std::uint32_t dwBurstLen = 0;                    // wBurstLen div 2
    std::uint32_t nXferInSize = 0;
    std::uint32_t nXferOutSize = 0;
    bool bVirtualSingleMode = false;
    std::uint32_t dwSecondsToBuffer = 0;
    bool bADPostDataDemuxing = false;
    bool bADSetupPropertiesGainByChannel = false;
    bool bADSetupPropertiesCouplingByChannel = false;
    bool bADSkipData = false;
    bool bADDummyChannel = false; // the preparation listed channel 0 for a frame without AD words
    std::int32_t nADAudioListEntries =
        -1; // audio: the host's entries, once a preparation made the size words
    bool bADSplitData = false;
    std::int32_t nADSampleSize = 0; // bits: 8, 16, 24 or 32
    std::uint32_t nADSampleDivisorPatch = 0;
    std::uint32_t nADSampleDivisor = 0; // register 24
    std::int32_t nADSampleRate = 0;     // per channel, S/s
    std::int32_t nADChannelListSize = 0;
    std::array<std::int32_t, kMaxChannelList> nADChannelListPlain{};
    std::array<std::uint32_t, kMaxChannelList> nADChannelList{};
    std::int32_t nADChannelListASize = 0;
    std::int32_t nADChannelListBSize = 0;
    std::array<std::uint32_t, kMaxChannelList> nADChannelListA{};
    std::array<std::uint32_t, kMaxChannelList> nADChannelListB{};
    std::array<std::int32_t, kMaxChannelList> nADChannelGainList{};
    std::array<TADCorrectionValue, kMaxChannelList> fADCorrectionValue{};
    std::array<std::uint16_t, kMaxChannelList> nADChannelValue{}; // latest value per channel
    std::int32_t nDAFifoSize = 0;
    std::int32_t nDASampleSize = 0; // bits: 8, 16, 24 or 32
    std::int32_t nDASampleRate = 0;
    std::uint32_t nDABlockSize = 0;
    std::int32_t nDAChannelListSize = 0;
    std::array<std::uint32_t, kMaxChannelList> nDAChannelList{};
    TOwnedRef<TDigitalIOHandler> cDigitalIOHandler; // the digital I/O handler, or none
    std::int32_t nCTChannelListSize = 0;
};

// One record per board slot, all zero at load; each lives as long as the library.
extern std::array<TBoard, kBoardSlots> Boards;

// Lets go of every board's acquisition object without destroying it, when the process is ending
// (ProcessExiting, device/ADAPTER_USB.h): its thread was ended by the system, perhaps holding the
// object's locks, and the destructor would stop and join it. What the table's own static
// destructor does first then; nothing otherwise.
void LeaveAcquisitionsAtProcessExit() noexcept;

// The record of a board slot the caller has checked to be in range.
inline TBoard& BoardOf(std::int32_t board) {
    return Boards[static_cast<std::size_t>(board)];
}
