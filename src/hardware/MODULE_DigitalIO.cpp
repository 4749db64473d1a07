#include "hardware/MODULE_DigitalIO.h"

#include "hardware/FrameKernels.h"

#include "device/ADAPTER_USB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"

#include <algorithm>
#include <new>
#include <optional>

namespace {

constexpr std::uint32_t kReadFailedBit = 0x80000000u;
constexpr std::int32_t kDefaultSampleRate = 30000;

// Queue size in bytes for a sample rate: ten bytes (five one-word samples) a sample per second;
// 0 when the rate gives no valid size.
std::uint32_t QueueBytesFor(std::int64_t sampleRate) {
    if (sampleRate <= 0) return 0;
    const std::int64_t bytes = sampleRate * 10;
    return bytes > 0xFFFFFFFFll ? 0u : static_cast<std::uint32_t>(bytes);
}

bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kTTLChannels;
}
bool ValidPort(std::int32_t port) {
    return port >= 0 && port < kTTLPorts;
}
std::uint32_t PortMask(const TDigitalPort& port) {
    return (1u << static_cast<unsigned>(port.nWidth)) - 1u;
}
// The port's bit in register 17: bit i for 4-bit port i, bit 2i for 8-bit port i.
std::uint32_t DirectionBit(const TDigitalPort& port) {
    return 1u << static_cast<unsigned>(port.nPortID * port.nWidth / 4);
}

// Gives a channel's queue `bytes` bytes, making the queue when it has none yet.
void SizeQueue(TChannelMapEntry& entry, std::uint32_t bytes) {
    if (entry.cFifo)
        entry.cFifo->ReSize(bytes);
    else
        entry.cFifo.reset(new (std::nothrow) TWordFifoBuffer(bytes / 2));
}

} // namespace

TDigitalIOHandler::TDigitalIOHandler() {
    m_ScanList.fill(-1);
    m_CardID = -1;
    // A constructor reports nothing: a handler whose reset failed has no ports.
    (void)ResetDefault();
}

TDigitalIOHandler::TDigitalIOHandler(std::int32_t CardID) {
    m_ScanList.fill(-1);
    // As above: a handler whose board is not open or has no ports has no ports.
    (void)Reset(CardID);
}

bool TDigitalIOHandler::Open() const {
    return IsBoardOpen(m_CardID);
}

BoardResult TDigitalIOHandler::Reset(std::int32_t CardID) {
    m_CardID = IsBoardOpen(CardID) ? CardID : -1;
    return ResetDefault();
}

std::uint32_t TDigitalIOHandler::QueueBytes() const {
    return QueueBytesFor(m_SampleRate);
}

BoardResult TDigitalIOHandler::ResetDefault() {
    for (std::size_t i = 0; i < m_PortPool.size(); ++i) {
        TDigitalPort& port = m_PortPool[i];
        port = TDigitalPort{};
        port.nPortID = static_cast<std::int32_t>(i);
    }
    m_SampleRate = kDefaultSampleRate;
    m_TTL_Selection = 0xFFFFFFFFu;
    m_TTL_BurstPartLen = 0;
    m_TTL_GroupWord = {0, 1, 2};
    m_PortWidth = 4;
    m_ChangeAble = true;
    m_PortSelection = 0;

    const std::uint32_t bytes = QueueBytes();
    for (TChannelMapEntry& entry : m_ChannelMap) {
        entry.pPort = nullptr;
        SizeQueue(entry, bytes);
    }
    return SetupPorts();
}

void TDigitalIOHandler::MapChannels(TDigitalPort& port, std::int32_t first, std::int32_t last) {
    for (std::int32_t c = first; c <= last; ++c)
        m_ChannelMap[static_cast<std::size_t>(c)].pPort = &port;
}

void TDigitalIOHandler::LockChannel(std::int32_t Channel) {
    if (TDigitalPort* port = ChannelPort(Channel)) port->bLocked = true;
}

TDigitalPort* TDigitalIOHandler::ChannelPort(std::int32_t Channel) const {
    return ValidChannel(Channel) ? m_ChannelMap[static_cast<std::size_t>(Channel)].pPort : nullptr;
}

TWordFifoBuffer* TDigitalIOHandler::ChannelQueue(std::int32_t Channel) const {
    return ValidChannel(Channel) ? m_ChannelMap[static_cast<std::size_t>(Channel)].cFifo.get() : nullptr;
}

// The two ports of a module with fixed directions: port 0 the inputs, port 1 the outputs, both
// in group 0.
void TDigitalIOHandler::SetupFixedPorts(std::int32_t width) {
    for (std::int32_t i = 0; i < 2; ++i) {
        TDigitalPort& port = m_PortPool[static_cast<std::size_t>(i)];
        port.nGroup = 0;
        port.nWidth = width;
        port.nShift = i * width;
        port.bKind = kPortFixed;
        port.bLocked = true;
        port.bDirection = i == 0 ? kDirInput : kDirOutput;
        MapChannels(port, i * width, i * width + width - 1);
    }
    m_PortWidth = static_cast<std::uint32_t>(width);
    m_ChangeAble = false;
}

// `count` configurable ports of `width` lines, each with the direction the box's direction word
// gives it (none when the word could not be read).
void TDigitalIOHandler::SetupConfigurablePorts(std::int32_t count, std::int32_t width,
                                               std::optional<std::uint32_t> directions) {
    for (std::int32_t i = 0; i < count; ++i) {
        TDigitalPort& port = m_PortPool[static_cast<std::size_t>(i)];
        port.nWidth = width;
        port.nGroup = i * width / 16;
        port.nShift = width == 4 ? i * width : (i % 2) * width;
        port.bKind = kPortConfigurable;
        port.bLocked = false;
        // Without the box's direction word the direction is not known: the first request for
        // either direction reads and writes register 17 again.
        if (!directions)
            port.bDirection = kDirUndefined;
        else
            port.bDirection = (*directions & DirectionBit(port)) != 0 ? kDirOutput : kDirInput;
        MapChannels(port, i * width, i * width + width - 1);
    }
    m_PortWidth = static_cast<std::uint32_t>(width);
}

// The port records of the module's topology; false for a module without digital ports.
bool TDigitalIOHandler::SetupTopology(std::optional<std::uint32_t> directions) {
    switch (Boards[static_cast<std::size_t>(m_CardID)].dwModulIdent) {
    case 1:
    case 12:
    case 13:
    case 17:
        SetupFixedPorts(8);
        return true;
    case 3:
    case 8:
    case 16:
        SetupFixedPorts(4);
        return true;
    case 2:
    case 6:
    case 7:
    case 9:
        SetupConfigurablePorts(4, 4, directions);
        return true;
    case 10:
    case 14:
        SetupConfigurablePorts(6, 8, directions);
        return true;
    default:
        return false;
    }
}

// The direction word as read with the output bit of every record 0..5 whose direction has bit 0
// set (absent records, direction 255, too); bits 16 and up cleared. Bits are only set here.
void TDigitalIOHandler::WriteDirectionWord(std::uint32_t directions) {
    std::uint32_t value = directions & 0xFFFFu;
    for (std::int32_t i = 0; i < kTTLPorts; ++i) {
        const TDigitalPort& port = m_PortPool[static_cast<std::size_t>(i)];
        if ((port.bDirection & 1u) != 0) value |= DirectionBit(port);
    }
    // Not examined: the bits are only set here, and the port records already hold the directions.
    (void)WriteRegister(m_CardID, kRegTTLDirections, value);
}

BoardResult TDigitalIOHandler::SetupPorts() {
    if (!Open()) return ERR_NOT_OPEN;
    std::uint32_t word = 0;
    const std::optional<std::uint32_t> directions = ReadRegisterChecked(m_CardID, kRegTTLDirections, word)
                                                        ? std::optional<std::uint32_t>(word)
                                                        : std::nullopt;
    if (!SetupTopology(directions)) return ERR_DEVICE; // a module without digital ports
    // The topology is known now, but a direction word that could not be read is not written
    // back: it would turn the box's output ports into inputs.
    if (!directions) return ERR_DEVICE;
    WriteDirectionWord(*directions);
    return 0;
}

BoardResult TDigitalIOHandler::SetTTLPortDirection(std::int32_t Port, std::int32_t Direction) {
    if (!Open()) return ERR_NOT_OPEN;
    if (Port < 0 || Port >= kTTLPortRecords || (Direction != kDirInput && Direction != kDirOutput))
        return ERR_ARGUMENT;
    TDigitalPort& port = m_PortPool[static_cast<std::size_t>(Port)];
    if (port.bKind == kPortFixed) return port.bDirection == Direction ? 0 : ERR_DIRECTION;
    if (port.bKind == kPortAbsent) return ERR_RANGE;
    if (port.bDirection == Direction) return 0;
    if (port.bLocked) return ERR_DIRECTION;

    std::uint32_t value = 0;
    if (!ReadRegisterChecked(m_CardID, kRegTTLDirections, value)) return ERR_DEVICE;
    if (Direction == kDirOutput)
        value |= DirectionBit(port);
    else
        value &= ~DirectionBit(port);
    // A direction the box did not take is not recorded: the port keeps the one the box holds,
    // and the next call writes again.
    if (WriteRegisterEx(m_CardID, kRegTTLDirections, value) != 0) return ERR_DEVICE;
    port.bDirection = static_cast<std::uint8_t>(Direction);
    return 0;
}

BoardResult TDigitalIOHandler::SetTTLChannelDirection(std::int32_t Channel, std::int32_t Direction) {
    if (!Open()) return ERR_NOT_OPEN;
    TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr) return ERR_ARGUMENT;
    if (Direction != kDirInput && Direction != kDirOutput) return ERR_ARGUMENT;
    if (SetTTLPortDirection(port->nPortID, Direction) != 0) return ERR_DIRECTION;
    LockChannel(Channel);
    return 0;
}

BoardResult TDigitalIOHandler::GetTTLChannelDirection(std::int32_t Channel, std::int32_t& Direction) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidChannel(Channel)) return ERR_ARGUMENT;
    const TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr) return ERR_RANGE;
    Direction = static_cast<std::int8_t>(port->bDirection);
    return 0;
}

BoardResult TDigitalIOHandler::SetTTLPortSelection(std::int32_t Port) {
    if (!Open()) return ERR_NOT_OPEN;
    if (Port < 0 || Port >= kTTLPortRecords) return ERR_ARGUMENT;
    std::uint32_t value = 0;
    if (!ReadRegisterChecked(m_CardID, kRegTTLGroupSelect, value)) return ERR_DEVICE;
    const TDigitalPort& port = m_PortPool[static_cast<std::size_t>(Port)];
    m_PortSelection = (value & ~7u) | (1u << static_cast<unsigned>(port.nGroup));
    // The selection is read again by every use: a write the box did not take is not kept.
    (void)WriteRegister(m_CardID, kRegTTLGroupSelect, m_PortSelection);
    return 0;
}

BoardResult TDigitalIOHandler::SelectGroup(const TDigitalPort& port) {
    return SetTTLPortSelection(port.nPortID);
}

std::uint32_t TDigitalIOHandler::GroupOutputWord(std::int32_t group) const {
    std::uint32_t word = 0;
    for (const TDigitalPort& port : m_PortPool)
        if (port.nGroup == group) word |= port.nValue << static_cast<unsigned>(port.nShift);
    return word;
}

BoardResult TDigitalIOHandler::WriteGroupOutput(TDigitalPort& port, std::uint32_t value) {
    const std::uint32_t held = port.nValue;
    port.nValue = value;
    if (WriteRegisterEx(m_CardID, kRegTTLOutput, GroupOutputWord(port.nGroup)) == 0) return 0;
    // The box still drives the old lines: the cached value stays theirs, so that the next call
    // with the same value writes again instead of taking it as done.
    port.nValue = held;
    return ERR_DEVICE;
}

BoardResult TDigitalIOHandler::GetTTLChannel(std::int32_t Channel, std::uint32_t& Value) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidChannel(Channel)) return ERR_ARGUMENT;
    TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr) return ERR_RANGE;
    if (SetTTLPortDirection(port->nPortID, kDirInput) != 0) return ERR_DIRECTION;
    std::uint32_t portValue = 0;
    if (GetTTLPort(port->nPortID, portValue) != 0) return ERR_DEVICE;
    Value = (portValue >> static_cast<unsigned>(Channel % port->nWidth)) & 1u;
    return 0;
}

BoardResult TDigitalIOHandler::SetTTLChannel(std::int32_t Channel) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidChannel(Channel)) return ERR_ARGUMENT;
    TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr) return ERR_RANGE;
    if (SetTTLPortDirection(port->nPortID, kDirOutput) != 0) return ERR_DIRECTION;
    const std::uint32_t bit = 1u << static_cast<unsigned>(Channel % port->nWidth);
    if ((port->nValue & bit) != 0) return 0;
    // Without the group selected the word would land in another group: nothing is written, and
    // the cached value stays what the box holds.
    if (SelectGroup(*port) != 0) return ERR_DEVICE;
    return WriteGroupOutput(*port, port->nValue | bit);
}

BoardResult TDigitalIOHandler::ClrTTLChannel(std::int32_t Channel) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidChannel(Channel)) return ERR_ARGUMENT;
    TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr || port->bKind == kPortAbsent) return ERR_RANGE;
    if (port->bKind == kPortFixed && port->bDirection != kDirOutput) return ERR_DIRECTION;
    if (SelectGroup(*port) != 0) return ERR_DEVICE;       // as in SetTTLChannel
    (void)SetTTLPortDirection(port->nPortID, kDirOutput); // a port locked as an input stays one
    return WriteGroupOutput(*port, port->nValue & ~(1u << static_cast<unsigned>(Channel % port->nWidth)));
}

BoardResult TDigitalIOHandler::GetTTLPortID(std::int32_t Channel) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidChannel(Channel)) return ERR_ARGUMENT;
    const TDigitalPort* port = ChannelPort(Channel);
    if (port == nullptr) return ERR_RANGE;
    return port->nPortID;
}

BoardResult TDigitalIOHandler::GetTTLPort(std::int32_t Port, std::uint32_t& Value) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidPort(Port)) return ERR_ARGUMENT;
    const TDigitalPort& port = m_PortPool[static_cast<std::size_t>(Port)];
    if (port.bKind == kPortAbsent) return ERR_RANGE;
    if (SetTTLPortDirection(Port, kDirInput) != 0) return ERR_DIRECTION;
    if (SetTTLPortSelection(Port) != 0) return ERR_DEVICE;
    std::uint32_t value = 0;
    if (ReadRegisterEx(m_CardID, kRegTTLInput0 + static_cast<std::uint32_t>(port.nGroup), value) != 0)
        return ERR_DEVICE;
    if ((value & kReadFailedBit) != 0) return static_cast<BoardResult>(value);
    Value = (value >> static_cast<unsigned>(port.nShift)) & PortMask(port);
    return 0;
}

BoardResult TDigitalIOHandler::SetTTLPort(std::int32_t Port, std::uint32_t Value) {
    if (!Open()) return ERR_NOT_OPEN;
    if (!ValidPort(Port)) return ERR_ARGUMENT;
    TDigitalPort& port = m_PortPool[static_cast<std::size_t>(Port)];
    if (port.bKind == kPortAbsent) return ERR_RANGE;
    if (port.bDirection != kDirOutput) {
        if (port.bKind == kPortFixed) return ERR_DIRECTION;
        if (SetTTLPortDirection(Port, kDirOutput) != 0) return ERR_DIRECTION;
    }
    Value &= PortMask(port);
    if (Value == port.nValue && port.bDirection == kDirOutput) return 0;
    if (SetTTLPortSelection(Port) != 0) return ERR_DEVICE;
    if (SetTTLPortDirection(Port, kDirOutput) != 0) return ERR_DEVICE;
    return WriteGroupOutput(port, Value);
}

BoardResult TDigitalIOHandler::ClearTTLScanList() {
    if (!Open()) return ERR_NOT_OPEN;
    // The scan list is emptied whatever the ports of the module are.
    (void)ResetDefault();
    m_ScanList.fill(-1);
    m_ScanListSize = 0;
    return 0;
}

BoardResult TDigitalIOHandler::AddTTLChannelToScanList(std::int32_t Channel) {
    if (!Open()) return ERR_NOT_OPEN;
    if (m_ScanListSize >= kTTLScanListMax) return ERR_ARGUMENT;
    const auto listed = m_ScanList.begin() + m_ScanListSize;
    if (std::find(m_ScanList.begin(), listed, Channel) != listed) return ERR_ALREADY_LISTED;
    if (SetTTLChannelDirection(Channel, kDirInput) != 0) return ERR_DEVICE;
    m_ScanList[static_cast<std::size_t>(m_ScanListSize)] = Channel;
    ++m_ScanListSize;
    return 0;
}

// --- scan timing and sample queues ---

bool TDigitalIOHandler::NewerScanForm() const {
    const auto& adapter = Adapters[static_cast<std::size_t>(m_CardID)];
    return adapter && adapter->ProtocolVersion() == 2 &&
           Boards[static_cast<std::size_t>(m_CardID)].dwAlteraRevision >= 0x81004u;
}

// Stops the box's TTL scan: on newer boards register 41 with bits 0 to 3 cleared, on older
// ones all nibbles $F.
BoardResult TDigitalIOHandler::StopTTLScan(bool newer) {
    if (newer) {
        std::uint32_t value = 0;
        if (!ReadRegisterChecked(m_CardID, kRegTTLScan, value)) return ERR_DEVICE;
        m_TTL_Selection = value & ~0xFu;
    } else {
        m_TTL_Selection = 0xFFFFFFFFu;
    }
    // The scan is stopped as far as the box takes it: the selection is written again after.
    (void)WriteRegister(m_CardID, kRegTTLScan, m_TTL_Selection);
    return 0;
}

// The queues of the scanned channels hold five seconds at the board's sample rate. The other
// channels take no samples during the measurement: their queues are emptied and give their
// memory back (ResetDefault sizes them again). False when a scanned channel's queue got no
// memory (no valid size for the rate, or the allocation refused): it would take no sample and
// the data path would read 0 frames for ever.
bool TDigitalIOHandler::SizeScannedQueues() {
    m_SampleRate = Boards[static_cast<std::size_t>(m_CardID)].nADSampleRate;
    const std::uint32_t bytes = QueueBytes();
    std::array<bool, kTTLChannels> scanned{};
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const std::int32_t c = m_ScanList[static_cast<std::size_t>(i)];
        if (ValidChannel(c)) scanned[static_cast<std::size_t>(c)] = true;
    }
    for (std::size_t c = 0; c < m_ChannelMap.size(); ++c)
        SizeQueue(m_ChannelMap[c], scanned[c] ? bytes : 0u);
    for (std::size_t c = 0; c < m_ChannelMap.size(); ++c) {
        const TWordFifoBuffer* queue = m_ChannelMap[c].cFifo.get();
        if (scanned[c] && (bytes == 0 || queue == nullptr || queue->Size() != bytes)) return false;
    }
    return true;
}

// Newer boards: bit g + 1 of register 41 (as read, `selection`) marks group g sampled, the other
// bits are kept; the box sends the words of the marked groups in ascending group order. False
// when the box did not take the selection.
bool TDigitalIOHandler::SelectScannedGroupsNewer(std::uint32_t selection) {
    selection &= ~0xFu;
    std::array<bool, kTTLGroups> sampled{};
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const std::int32_t g = m_ScanList[static_cast<std::size_t>(i)] / 16;
        if (g < 0 || g >= kTTLGroups) continue;
        const std::uint32_t bit = 1u << static_cast<unsigned>(g + 1);
        if ((selection & bit) == 0) {
            selection |= bit;
            sampled[static_cast<std::size_t>(g)] = true;
            ++m_TTL_BurstPartLen;
        }
    }
    std::uint8_t position = 0;
    for (std::size_t g = 0; g < sampled.size(); ++g)
        if (sampled[g]) m_TTL_GroupWord[g] = position++;
    return WriteRegisterEx(m_CardID, kRegTTLScan, selection) == 0;
}

// Older boards: one nibble per group, $F not sampled, else the group's slot code 2n + 1 in the
// order the groups first occur in the scan list; the box sends the words in that order. False
// when the box did not take the selection.
bool TDigitalIOHandler::SelectScannedGroupsOlder() {
    std::uint32_t code = 1;
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const std::int32_t g = m_ScanList[static_cast<std::size_t>(i)] / 16;
        if (g < 0 || g >= kTTLGroups) continue;
        const unsigned shift = static_cast<unsigned>(4 * g);
        if (((m_TTL_Selection >> shift) & 0xFu) == 0xFu) {
            m_TTL_Selection = (m_TTL_Selection & ~(0xFu << shift)) | (code << shift);
            code += 2;
            m_TTL_GroupWord[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(m_TTL_BurstPartLen);
            ++m_TTL_BurstPartLen;
        }
    }
    return WriteRegisterEx(m_CardID, kRegTTLScan, m_TTL_Selection) == 0;
}

BoardResult TDigitalIOHandler::FinalInit() {
    if (!Open()) return ERR_NOT_OPEN;
    const bool newer = NewerScanForm();
    if (const BoardResult r = StopTTLScan(newer); r != 0) return r;
    if (m_ScanListSize == 0) return 0;

    // Until the box takes a selection, its TTL scan stays stopped and the frame keeps no TTL part.
    m_TTL_BurstPartLen = 0;
    m_TTL_GroupWord = {0, 1, 2};
    if (!SizeScannedQueues()) return ERR_DEVICE;

    m_TTL_Selection = 0xFFFFFFFFu;
    std::uint32_t selection = 0;
    if (newer && !ReadRegisterChecked(m_CardID, kRegTTLScan, selection)) return ERR_DEVICE;
    const bool selected = newer ? SelectScannedGroupsNewer(selection) : SelectScannedGroupsOlder();
    m_PortSelection = 0;
    if (selected) return 0;
    // A selection the box did not take leaves its scan stopped: it sends no TTL words, and the
    // frame must not count any.
    m_TTL_BurstPartLen = 0;
    m_TTL_GroupWord = {0, 1, 2};
    return ERR_DEVICE;
}

BoardResult TDigitalIOHandler::WriteDataToFifo(const std::uint16_t* pInBuffer, std::int32_t nLength) {
    const std::int32_t words = pInBuffer == nullptr ? 0 : std::clamp(nLength, 0, kTTLGroups);
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const std::int32_t c = m_ScanList[static_cast<std::size_t>(i)];
        if (!ValidChannel(c)) continue;
        const std::size_t position = m_TTL_GroupWord[static_cast<std::size_t>(c / 16)];
        // A group whose word is not in the part gives 0, so every queue keeps one word a frame.
        const std::uint32_t sample =
            position < static_cast<std::size_t>(words) ? (pInBuffer[position] >> (c % 16)) & 1u : 0u;
        if (TWordFifoBuffer* queue = ChannelQueue(c)) queue->Put(sample);
    }
    return 0;
}

namespace {

constexpr std::int32_t kLineGroup = 8;

// A scanned line's queue and its free space, as the batched split takes them.
struct TLineRoom {
    TWordFifoBuffer* pQueue = nullptr;
    TWordFifoBuffer::TSpans Room;
    std::size_t nPosition = 0; // the line's group word within the TTL part
    unsigned nBit = 0;         // the line's bit within that word
};

} // namespace

void TDigitalIOHandler::WriteFramesToFifo(const std::uint16_t* pFirstPart, std::uint32_t nStride,
                                          std::int32_t nLength, std::uint32_t nFrames) {
    if (pFirstPart == nullptr || nFrames == 0) return;
    const auto words = static_cast<std::size_t>(std::clamp(nLength, 0, kTTLGroups));
    constexpr std::uint32_t kBlock = 2048;
    // The block's words of each group position side by side; each line's samples of them go
    // straight into the line's queue.
    std::array<std::array<std::uint16_t, kBlock>, kTTLGroups> group;
    for (std::uint32_t first = 0; first < nFrames; first += kBlock) {
        const std::uint32_t n = std::min(kBlock, nFrames - first);
        const std::uint16_t* parts = pFirstPart + std::size_t{first} * nStride;
        const std::uint16_t* end = parts + std::size_t{n - 1} * nStride + words;
        const TGatherPlan& plan = m_TTL_CopyPlans.For(1, nStride);
        for (std::size_t g = 0; g < words; ++g)
            RunPlan(plan, parts + g, n, end, group[g].data(), group[g].data() + kBlock);
        // The lines in groups: each group's queues are looked up and their free space taken
        // first, so that the look-ups overlap instead of each one waiting for the split before it.
        // A line is listed once, so no two of a group share a queue.
        for (std::int32_t i0 = 0; i0 < m_ScanListSize; i0 += kLineGroup) {
            std::array<TLineRoom, kLineGroup> lines;
            std::size_t count = 0;
            for (std::int32_t i = i0; i < std::min(i0 + kLineGroup, m_ScanListSize); ++i) {
                const std::int32_t c = m_ScanList[static_cast<std::size_t>(i)];
                TWordFifoBuffer* queue = ValidChannel(c) ? ChannelQueue(c) : nullptr;
                if (queue == nullptr) continue;
                lines[count++] = {queue, queue->FreeSpans(),
                                  m_TTL_GroupWord[static_cast<std::size_t>(c / 16)],
                                  static_cast<unsigned>(c % 16)};
            }
            for (std::size_t l = 0; l < count; ++l) {
                const TLineRoom& line = lines[l];
                // A queue without room for the whole block takes what fits; the rest is lost for
                // this line only, as frame by frame.
                const std::uint32_t taken = std::min(n, line.Room.FirstWords + line.Room.SecondWords);
                const std::uint32_t head = std::min(taken, line.Room.FirstWords);
                if (line.nPosition < words) {
                    SplitBits(group[line.nPosition].data(), head, line.nBit, line.Room.First);
                    if (taken > head) // the ring's start, mostly not reached
                        SplitBits(group[line.nPosition].data() + head, taken - head, line.nBit,
                                  line.Room.Second);
                } else { // a group whose word is not in the part gives 0
                    std::fill_n(line.Room.First, head, std::uint16_t{0});
                    std::fill_n(line.Room.Second, taken - head, std::uint16_t{0});
                }
                line.pQueue->Commit(line.Room, taken);
            }
        }
    }
}

std::uint32_t TDigitalIOHandler::GetFifoSpace() const {
    if (m_ScanListSize == 0) return 0;
    std::uint32_t space = 0xFFFFFFFFu;
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const TWordFifoBuffer* queue = ChannelQueue(m_ScanList[static_cast<std::size_t>(i)]);
        space = std::min(space, queue != nullptr ? queue->Space() : 0u);
    }
    return space;
}

std::uint32_t TDigitalIOHandler::GetFifoLevel() const {
    // The acquisition thread fills a frame's samples channel by channel, so the frames that every
    // queue holds are the smallest level; a reader taking more would see later lines a frame behind.
    if (m_ScanListSize == 0) return 0;
    std::uint32_t level = 0xFFFFFFFFu;
    for (std::int32_t i = 0; i < m_ScanListSize; ++i) {
        const TWordFifoBuffer* queue = ChannelQueue(m_ScanList[static_cast<std::size_t>(i)]);
        level = std::min(level, queue != nullptr ? queue->Level() : 0u);
    }
    return level;
}

BoardResult TDigitalIOHandler::GetChannelFifoState(std::int32_t nChannel) const {
    if (!ValidChannel(nChannel)) return ERR_ARGUMENT;
    const TWordFifoBuffer* queue = ChannelQueue(nChannel);
    return queue != nullptr ? static_cast<BoardResult>(queue->Level()) : 0;
}

BoardResult TDigitalIOHandler::ReadDataFromChannelFifo(std::int32_t nChannel, std::int32_t Length,
                                                       std::uint16_t* Destination) {
    if (!ValidChannel(nChannel)) return ERR_ARGUMENT;
    TWordFifoBuffer* queue = ChannelQueue(nChannel);
    if (queue == nullptr || Length < 1) return 0;
    if (Destination == nullptr) return ERR_ARGUMENT;
    return queue->Read(Destination, static_cast<std::uint32_t>(Length));
}

// --- board-indexed procedures ---

namespace {

// op(handler) for an open board with a digital I/O handler; otherwise notOpen or noHandler.
template <class Op>
BoardResult WithHandler(std::int32_t Board, Op op, BoardResult notOpen = ERR_NOT_OPEN,
                        BoardResult noHandler = ERR_ARGUMENT) {
    if (!IsBoardOpen(Board)) return notOpen;
    TDigitalIOHandler* handler = Boards[static_cast<std::size_t>(Board)].cDigitalIOHandler.get();
    return handler != nullptr ? op(*handler) : noHandler;
}

} // namespace

BoardResult DIO_SetTTLChannelDirection(std::int32_t Board, std::int32_t Channel, std::int32_t Direction) {
    return WithHandler(Board,
                       [&](TDigitalIOHandler& h) { return h.SetTTLChannelDirection(Channel, Direction); });
}

BoardResult DIO_GetTTLChannel(std::int32_t Board, std::int32_t Channel, std::uint32_t* Value) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) {
        return Value != nullptr ? h.GetTTLChannel(Channel, *Value) : ERR_ARGUMENT;
    });
}

BoardResult DIO_WriteTTLChannel(std::int32_t Board, std::int32_t Channel, std::uint32_t Value) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) {
        return (Value & 1u) == 1u ? h.SetTTLChannel(Channel) : h.ClrTTLChannel(Channel);
    });
}

BoardResult DIO_ReadTTLPort(std::int32_t Board, std::int32_t Port, std::uint32_t* Value) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) {
        if (Value == nullptr || !ValidPort(Port)) return ERR_ARGUMENT;
        const BoardResult direction = h.SetTTLPortDirection(Port, kDirInput);
        if (direction != 0) return direction;
        return h.GetTTLPort(Port, *Value);
    });
}

BoardResult DIO_SetTTLPort(std::int32_t Board, std::int32_t Port, std::uint32_t Value) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) { return h.SetTTLPort(Port, Value); });
}

BoardResult DIO_GetTTLPortID(std::int32_t Board, std::int32_t Channel) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) { return h.GetTTLPortID(Channel); });
}

BoardResult DIO_GetPortWidth(std::int32_t Board) {
    return WithHandler(
        Board, [](TDigitalIOHandler& h) { return static_cast<BoardResult>(h.PortWidth()); }, 0, 0);
}

BoardResult DIO_ClearTTLScanList(std::int32_t Board) {
    return WithHandler(Board, [](TDigitalIOHandler& h) { return h.ClearTTLScanList(); });
}

BoardResult DIO_AddTTLChannelToScanList(std::int32_t Board, std::int32_t Channel) {
    return WithHandler(Board, [&](TDigitalIOHandler& h) { return h.AddTTLChannelToScanList(Channel); });
}

BoardResult DIO_GetTTLScanListLength(std::int32_t Board) {
    return WithHandler(
        Board, [](TDigitalIOHandler& h) { return h.GetTTLScanListLength(); }, 0, 0);
}
