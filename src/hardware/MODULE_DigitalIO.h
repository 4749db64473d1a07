// The digital I/O handler of a board: port topology, directions, single lines and whole ports,
// the scan list of the channels sampled into the data stream, and one sample queue per channel.
//
// A box has up to 48 digital lines (channels) in ports of 4 or 8 bits; the ports sit in up to
// three register groups of 16 bits. Registers: 17 port directions (one bit per port, 1 output),
// 18 output word of the selected group, 19 group select (bits 0..2 one-hot, higher bits belong to
// others and are kept), 20..22 input words of groups 0..2, 41 TTL scan selection.
//
// No lock: ports, channels and the scan list belong to host threads. While a measurement runs
// the acquisition thread only reads the scan list and channel map and appends to the queues
// (WriteDataToFifo, GetFifoSpace); the host empties them (ReadDataFromChannelFifo, GetFifoLevel,
// GetChannelFifoState). Each queue has that one writer and one reader.
#pragma once

#include "device/BoardResult.h"
#include "hardware/FifoBuffer.h"
#include "hardware/FrameKernels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

inline constexpr int kTTLChannels = 48;
inline constexpr int kTTLPortRecords = 16;
inline constexpr int kTTLPorts = 6; // ports a module can have
inline constexpr int kTTLGroups = 3;
inline constexpr int kTTLScanListMax = 256;

// Directions and kinds of a port.
inline constexpr std::uint8_t kDirInput = 0;
inline constexpr std::uint8_t kDirOutput = 1;
inline constexpr std::uint8_t kDirUndefined = 255;
inline constexpr std::uint8_t kPortAbsent = 0;
inline constexpr std::uint8_t kPortConfigurable = 1;
inline constexpr std::uint8_t kPortFixed = 2;

struct TDigitalPort {
    std::int32_t nPortID = 0; // equal to the record's index
    std::int32_t nGroup = 0;  // register group 0..2
    std::uint8_t bDirection = kDirUndefined;
    std::uint8_t bKind = kPortAbsent;
    bool bLocked = false; // the direction may no longer change
    std::int32_t nWidth = 4;
    std::int32_t nShift = 0;  // lowest bit inside the group's 16-bit word
    std::uint32_t nValue = 0; // last output value, in the port's own bits
};

struct TChannelMapEntry {
    TDigitalPort* pPort = nullptr;          // null: the channel does not exist on this module
    std::unique_ptr<TWordFifoBuffer> cFifo; // the channel's sample queue
};

class TDigitalIOHandler {
public:
    // Serves no board.
    TDigitalIOHandler();
    // Serves board CardID when it is open.
    explicit TDigitalIOHandler(std::int32_t CardID);
    TDigitalIOHandler(const TDigitalIOHandler&) = delete;
    TDigitalIOHandler& operator=(const TDigitalIOHandler&) = delete;

    [[nodiscard]] BoardResult Reset(std::int32_t CardID);
    [[nodiscard]] BoardResult ResetDefault();

    [[nodiscard]] BoardResult SetTTLChannelDirection(std::int32_t Channel, std::int32_t Direction);
    [[nodiscard]] BoardResult GetTTLChannelDirection(std::int32_t Channel, std::int32_t& Direction);
    [[nodiscard]] BoardResult SetTTLPortDirection(std::int32_t Port, std::int32_t Direction);
    [[nodiscard]] BoardResult SetTTLPortSelection(std::int32_t Port);

    [[nodiscard]] BoardResult GetTTLChannel(std::int32_t Channel, std::uint32_t& Value);
    [[nodiscard]] BoardResult SetTTLChannel(std::int32_t Channel);
    [[nodiscard]] BoardResult ClrTTLChannel(std::int32_t Channel);
    BoardResult GetTTLPortID(std::int32_t Channel);
    [[nodiscard]] BoardResult GetTTLPort(std::int32_t Port, std::uint32_t& Value);
    [[nodiscard]] BoardResult SetTTLPort(std::int32_t Port, std::uint32_t Value);

    [[nodiscard]] BoardResult ClearTTLScanList();
    [[nodiscard]] BoardResult AddTTLChannelToScanList(std::int32_t Channel);
    BoardResult GetTTLScanListLength() const { return m_ScanListSize; }

    // --- measurement side: scan timing and sample queues ---
    // Programs the TTL scan (register 41) and sizes the scanned channels' queues: 0; ERR_NOT_OPEN;
    // ERR_DEVICE when register 41 cannot be read or a scanned channel's queue got no memory.
    [[nodiscard]] BoardResult FinalInit();
    std::uint32_t GetTTLBurstPartLength() const { return m_TTL_BurstPartLen; }
    BoardResult WriteDataToFifo(const std::uint16_t* pInBuffer, std::int32_t nLength);
    // The TTL parts of nFrames frames at once, the first at pFirstPart and each next one nStride
    // words further: per scanned channel one write of its samples, as frame by frame would give.
    void WriteFramesToFifo(const std::uint16_t* pFirstPart, std::uint32_t nStride, std::int32_t nLength,
                           std::uint32_t nFrames);
    // The smallest space and level among the scanned channels' queues: whole frames; 0 for an
    // empty scan list.
    std::uint32_t GetFifoSpace() const;
    std::uint32_t GetFifoLevel() const;
    BoardResult GetChannelFifoState(std::int32_t nChannel) const;
    BoardResult ReadDataFromChannelFifo(std::int32_t nChannel, std::int32_t Length,
                                        std::uint16_t* Destination);

    std::uint32_t PortWidth() const { return m_PortWidth; }
    bool DirectionChangeable() const { return m_ChangeAble; }

    // Read access for the board level and for tests.
    std::int32_t CardID() const { return m_CardID; }
    std::int32_t SampleRate() const { return m_SampleRate; }
    const TDigitalPort& Port(std::int32_t index) const { return m_PortPool[static_cast<std::size_t>(index)]; }
    const TChannelMapEntry& Channel(std::int32_t index) const {
        return m_ChannelMap[static_cast<std::size_t>(index)];
    }
    std::int32_t ScanListEntry(std::int32_t index) const {
        return m_ScanList[static_cast<std::size_t>(index)];
    }
    std::uint32_t TTLSelection() const { return m_TTL_Selection; }
    std::uint32_t PortSelection() const { return m_PortSelection; }

private:
    bool Open() const;
    [[nodiscard]] BoardResult SetupPorts();
    // The steps of SetupPorts.
    bool SetupTopology(std::optional<std::uint32_t> directions);
    void SetupFixedPorts(std::int32_t width);
    void SetupConfigurablePorts(std::int32_t count, std::int32_t width,
                                std::optional<std::uint32_t> directions);
    void WriteDirectionWord(std::uint32_t directions);
    // The steps of FinalInit.
    [[nodiscard]] BoardResult StopTTLScan(bool newer);
    bool SizeScannedQueues();
    [[nodiscard]] bool SelectScannedGroupsNewer(std::uint32_t selection);
    [[nodiscard]] bool SelectScannedGroupsOlder();
    void MapChannels(TDigitalPort& port, std::int32_t first, std::int32_t last);
    void LockChannel(std::int32_t Channel);
    // Selects the port's group in register 19 (SetTTLPortSelection).
    [[nodiscard]] BoardResult SelectGroup(const TDigitalPort& port);
    std::uint32_t GroupOutputWord(std::int32_t group) const;
    // Gives the port `value` and writes its group's output word: 0, or ERR_DEVICE with the port's
    // value as it was when the box did not take the word.
    [[nodiscard]] BoardResult WriteGroupOutput(TDigitalPort& port, std::uint32_t value);
    bool NewerScanForm() const;
    std::uint32_t QueueBytes() const;
    TDigitalPort* ChannelPort(std::int32_t Channel) const;
    // The channel's sample queue; null for a channel out of range or a queue not made.
    TWordFifoBuffer* ChannelQueue(std::int32_t Channel) const;

    std::int32_t m_CardID = -1;
    std::int32_t m_SampleRate = 30000;
    bool m_ChangeAble = true;
    std::array<TDigitalPort, kTTLPortRecords> m_PortPool{};
    std::array<TChannelMapEntry, kTTLChannels> m_ChannelMap{};
    std::uint32_t m_PortSelection = 0;
    std::array<std::int32_t, kTTLScanListMax> m_ScanList{};
    std::int32_t m_ScanListSize = 0;
    std::uint32_t m_TTL_Selection = 0xFFFFFFFFu;
    std::uint32_t m_TTL_BurstPartLen = 0;
    std::uint32_t m_PortWidth = 4;
    // Position of each group's word inside the TTL part of a frame (set with the scan timing).
    std::array<std::uint8_t, kTTLGroups> m_TTL_GroupWord{0, 1, 2};
    // The copy of the TTL words out of the frames, kept from chunk to chunk (acquisition thread).
    TCopyPlans m_TTL_CopyPlans;
};

// --- board-indexed procedures: ERR_NOT_OPEN when the board is not open, ERR_ARGUMENT when it
// has no digital I/O handler; otherwise the handler's result ---
[[nodiscard]] BoardResult DIO_SetTTLChannelDirection(std::int32_t Board, std::int32_t Channel,
                                                     std::int32_t Direction);
[[nodiscard]] BoardResult DIO_GetTTLChannel(std::int32_t Board, std::int32_t Channel, std::uint32_t* Value);
[[nodiscard]] BoardResult DIO_WriteTTLChannel(std::int32_t Board, std::int32_t Channel, std::uint32_t Value);
[[nodiscard]] BoardResult DIO_ReadTTLPort(std::int32_t Board, std::int32_t Port, std::uint32_t* Value);
[[nodiscard]] BoardResult DIO_SetTTLPort(std::int32_t Board, std::int32_t Port, std::uint32_t Value);
BoardResult DIO_GetTTLPortID(std::int32_t Board, std::int32_t Channel);
// 0 when the board is not open or has no handler.
BoardResult DIO_GetPortWidth(std::int32_t Board);
[[nodiscard]] BoardResult DIO_ClearTTLScanList(std::int32_t Board);
[[nodiscard]] BoardResult DIO_AddTTLChannelToScanList(std::int32_t Board, std::int32_t Channel);
// 0 when the board is not open or has no handler.
BoardResult DIO_GetTTLScanListLength(std::int32_t Board);
