#include "hardware/MODULE_MeasurementProcessor.h"

#include "device/ADAPTER_USB.h"
#include "device/KernelDriver.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_DigitalIO.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

constexpr std::uint32_t kStartValue = 2;
constexpr int kStopWaits = 1000;
constexpr auto kSuspendWait = std::chrono::milliseconds(1000);
constexpr auto kEndWait = std::chrono::milliseconds(1000);
constexpr std::uint32_t kSkipTraceBytes = 128;

bool Good(std::uint32_t word) {
    return (word & kdrv::kStatusValid) != 0 && (word & kdrv::kStatusError) == 0;
}

// A failed read of the device file as a result: the errors of a device that is gone or not
// there give ERR_NOT_OPEN, every other error ERR_USB_FAILED.
std::int32_t ReadFailure() {
    switch (plat::GetLastErrorCode()) {
    case 1:
    case 2:
    case 6:
    case 20:
    case 21:
    case 22:
    case 0xC0000001u:
        return ERR_NOT_OPEN;
    default:
        return ERR_USB_FAILED;
    }
}

// A read count below 2 (no word) ends the pass: a count of 0 quietly, a count of 1 as a fault of
// the box. One byte is no fault when one byte was all that was asked: the last byte of a frame
// carried in part, or of the start-up bytes, after a read that stopped one byte short.
bool EndsThePass(std::uint32_t c, std::uint32_t asked) {
    return c < 2 && c < asked;
}

bool ValidBoard(std::int32_t b) {
    return b >= 0 && b < kBoardSlots;
}

TDigitalIOHandler* HandlerOf(const TBoard& board) {
    return board.cDigitalIOHandler.get();
}

std::uint32_t TTLPartWords(const TBoard& board) {
    const TDigitalIOHandler* handler = HandlerOf(board);
    return handler != nullptr ? handler->GetTTLBurstPartLength() : 0;
}

std::uint32_t ListSize(std::int32_t size) {
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

} // namespace

TMeasurementProcessor::TMeasurementProcessor() : TMeasurementProcessor(-1) {}

TMeasurementProcessor::TMeasurementProcessor(std::int32_t CardID) {
    m_CardID.store(CardID);
    if (!m_Thread.Start([this] { Execute(); }))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "acquisition thread");
    // The object starts unused; a board that is not open leaves it unbound (FinalInit refuses).
    (void)Reset();
}

TMeasurementProcessor::~TMeasurementProcessor() {
    Stop();
    {
        std::lock_guard<std::mutex> gate(m_GateLock);
        m_bTerminated.store(true);
        m_bSuspended = false;
    }
    m_GateChanged.notify_all();
    {
        // A pass held up in the driver ends the thread late; say so before waiting for it.
        std::unique_lock<std::mutex> gate(m_GateLock);
        if (!m_GateChanged.wait_for(gate, kEndWait, [this] { return m_bEnded; }))
            plat::DebugOutput(u"[USBPLANO] acquisition thread of board " + plat::Dec(m_CardID.load()) +
                              u" still in a pass");
    }
    m_Thread.Join();
}

bool TMeasurementProcessor::Open() const {
    const std::int32_t b = m_CardID.load();
    return ValidBoard(b) && IsBoardOpen(b);
}

void TMeasurementProcessor::BindOpen() {
    m_nOpenGeneration.store(AdapterOf(m_CardID.load()).OpenGeneration());
}

bool TMeasurementProcessor::Busy() const {
    std::lock_guard<std::mutex> guard(m_SyncLock);
    return m_Sync;
}

void TMeasurementProcessor::SetState(eProcessorState state) {
    m_eState.store(state);
}

// --- the gate ---

bool TMeasurementProcessor::WaitRunnable() {
    std::unique_lock<std::mutex> gate(m_GateLock);
    if (m_bSuspended && !m_bTerminated.load()) {
        m_bWaiting = true;
        m_GateChanged.notify_all();
        m_GateChanged.wait(gate, [this] { return !m_bSuspended || m_bTerminated.load(); });
        m_bWaiting = false;
    }
    return !m_bTerminated.load();
}

void TMeasurementProcessor::Resume() {
    {
        std::lock_guard<std::mutex> gate(m_GateLock);
        m_bSuspended = false;
    }
    m_GateChanged.notify_all();
}

void TMeasurementProcessor::Suspend() {
    std::unique_lock<std::mutex> gate(m_GateLock);
    m_bSuspended = true;
    // The thread finishes the pass it is in and parks at the gate.
    m_GateChanged.wait_for(gate, kSuspendWait, [this] { return m_bWaiting || m_bTerminated.load(); });
}

void TMeasurementProcessor::Pause(std::uint32_t ms) {
    std::unique_lock<std::mutex> gate(m_GateLock);
    m_GateChanged.wait_for(gate, std::chrono::milliseconds(ms), [this] { return m_bTerminated.load(); });
}

// --- control operations ---

std::int32_t TMeasurementProcessor::Reset() {
    if (!Open()) {
        m_CardID.store(-1);
        return ERR_NOT_OPEN;
    }
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        SetState(PS_UNUSED);
    }
    // A pass under way ends before anything it uses is reset; the next one sees PS_UNUSED.
    std::lock_guard<std::mutex> pass(m_PassLock);
    {
        std::lock_guard<std::mutex> sync(m_SyncLock);
        m_Sync = false;
    }
    m_bInputEnabled.store(false);
    m_bDataAvailable.store(false);
    BindOpen();
    return 0;
}

std::int32_t TMeasurementProcessor::FinalInit() {
    if (!Open()) return ERR_NOT_OPEN;
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        if (State() == PS_RUNNING || State() == PS_START) SetState(PS_UNUSED);
    }
    std::lock_guard<std::mutex> pass(m_PassLock);
    std::lock_guard<std::mutex> state(m_StateLock);
    const TBoard& board = Boards[static_cast<std::size_t>(m_CardID.load())];
    m_Parser.Clear();
    m_Parser.Reserve(kMaxStreamRead);
    m_Parser.bVirtualSingleMode = board.bVirtualSingleMode;
    m_nSkipData = 0;
    // A frame of more parts than the queue holds cannot be parsed.
    bool described = true;
    if (board.bIsAudioModul) {
        described = AddADCEntries() && described;
        described = AddCounterEntries() && described;
        described = AddTTLEntries() && described;
    } else {
        described = AddTTLEntries() && described;
        described = AddCounterEntries() && described;
        described = AddADCEntries() && described;
    }
    m_bInputEnabled.store(false);
    m_bDataAvailable.store(false);
    m_nIOFailure = 0;
    m_nCarry = 0;
    BindOpen();
    SetState(PS_INITIALIZED);
    return described ? 0 : ERR_DEVICE;
}

std::int32_t TMeasurementProcessor::Start() {
    if (State() == PS_RUNNING) return 0;
    if (WriteRegisterEx(m_CardID.load(), kRegRunControl, kStartValue) != 0) return ERR_DEVICE;
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        // The error of an earlier run ends with this start, not only when the thread takes it up:
        // until then no one may read the new run as failed.
        m_LastError.store(0);
        SetState(PS_START);
    }
    Resume();
    return 0;
}

std::int32_t TMeasurementProcessor::Stop() {
    DisableInput();
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        // A start the thread has not yet taken up is stopped like a running loop.
        const eProcessorState s = State();
        if (s != PS_RUNNING && s != PS_START) return 0;
        SetState(PS_PREPARESTOP);
    }
    for (int i = 0; i < kStopWaits; ++i) {
        plat::SleepMs(1);
        if (State() == PS_STOPPED) break;
    }
    Suspend();
    return 0;
}

std::int32_t TMeasurementProcessor::Lock() {
    if (!Open()) return ERR_NOT_OPEN;
    std::lock_guard<std::mutex> sync(m_SyncLock);
    if (m_Sync) return ERR_DEVICE;
    m_Sync = true;
    return 0;
}

std::int32_t TMeasurementProcessor::UnLock() {
    {
        std::lock_guard<std::mutex> sync(m_SyncLock);
        m_Sync = false;
    }
    return Open() ? 0 : ERR_NOT_OPEN;
}

std::int32_t TMeasurementProcessor::EnableInput() {
    if (!Open()) return ERR_NOT_OPEN;
    const TBoard& board = Boards[static_cast<std::size_t>(m_CardID.load())];
    if (board.nBurstLen == 0 || board.nADSampleRate < 1) return ERR_DEVICE;
    std::lock_guard<std::mutex> state(m_StateLock);
    m_nHardwareTicks.store(0);
    m_bInputEnabled.store(true);
    return 0;
}

std::int32_t TMeasurementProcessor::DisableInput() {
    m_bInputEnabled.store(false);
    return 0;
}

// --- the thread ---

void TMeasurementProcessor::Execute() {
    RunLoop();
    {
        std::lock_guard<std::mutex> gate(m_GateLock);
        m_bEnded = true;
    }
    m_GateChanged.notify_all();
}

void TMeasurementProcessor::RunLoop() {
    while (WaitRunnable()) {
        switch (State()) {
        case PS_START: {
            std::lock_guard<std::mutex> state(m_StateLock);
            if (State() == PS_START) {
                m_LastError.store(0);
                m_bDataAvailable.store(false);
                m_nCarry = 0; // a partial frame of an earlier run belongs to no frame of this one
                SetState(PS_RUNNING);
            }
            break;
        }
        case PS_RUNNING: {
            const std::int32_t locked = Lock();
            if (locked == ERR_DEVICE) { // the busy flag is held elsewhere: try again at once
                std::this_thread::yield();
                break;
            }
            // A board that has gone fails the pass like a failed read.
            std::int32_t r = ERR_STREAM;
            if (locked == 0) {
                std::lock_guard<std::mutex> pass(m_PassLock);
                r = ProcessData();
            }
            if (r != 0) {
                std::lock_guard<std::mutex> state(m_StateLock);
                if (State() == PS_RUNNING) {
                    m_LastError.store(r);
                    SetState(PS_PREPARESTOP);
                }
            }
            // The pass clears the flag it took; the only failure is a board gone, which ends the loop.
            if (locked == 0) (void)UnLock();
            Pause(1);
            break;
        }
        case PS_PREPARESTOP: {
            std::lock_guard<std::mutex> state(m_StateLock);
            if (State() == PS_PREPARESTOP) {
                m_bInputEnabled.store(false);
                m_bDataAvailable.store(false);
                SetState(PS_STOPPED);
            }
            break;
        }
        case PS_INITIALIZED: // set up and waiting for its start
            Pause(1);
            break;
        case PS_STOPPED:
        case PS_UNUSED:
        default:
            Pause(5);
            break;
        }
    }
}

std::int32_t TMeasurementProcessor::ProcessData() {
    if (State() != PS_RUNNING) return 0;
    const std::int32_t b = m_CardID.load();
    if (!ValidBoard(b)) return ERR_STREAM;
    const TBoard& board = Boards[static_cast<std::size_t>(b)];
    const bool parts =
        board.nADChannelListSize > 0 || board.nCTChannelListSize > 0 || TTLPartWords(board) > 0;
    if (m_bInputEnabled.load() && parts) return ReadInput() != 0 ? ERR_STREAM : 0;
    return 0;
}

// --- the parser queue ---

bool TMeasurementProcessor::AddTTLEntries() {
    const TBoard& board = Boards[static_cast<std::size_t>(m_CardID.load())];
    TDigitalIOHandler* handler = HandlerOf(board);
    if (handler == nullptr || handler->GetTTLScanListLength() <= 0) return true;
    const std::uint32_t words = handler->GetTTLBurstPartLength();
    if (std::uint64_t{words} * 2 > kMaxStreamRead) return false;
    TParserQueueEntry e;
    e.bSourceKind = kPartTTL;
    e.dwPartBytes = 2 * words;
    e.dwWordCount = words;
    if (board.bVirtualSingleMode) {
        e.bDestinationKind = kToSlot; // passed over
    } else {
        e.bDestinationKind = kToDigital;
        e.pDestination = handler;
    }
    return m_Parser.Queue.Append(e);
}

bool TMeasurementProcessor::AddCounterEntries() {
    const std::int32_t b = m_CardID.load();
    const TBoard& board = Boards[static_cast<std::size_t>(b)];
    const std::uint32_t counters = ListSize(board.nCTChannelListSize);
    if (counters == 0) return true;
    if (std::uint64_t{counters} * 4 > kMaxStreamRead) return false; // no frame of one read holds it
    if (board.bVirtualSingleMode) {
        for (std::uint32_t i = 0; i < counters; ++i) {
            TParserQueueEntry e;
            e.bSourceKind = kPartCounter;
            e.bDestinationKind = kToSlot;
            e.pDestination = CounterLatestValueSlot(b, static_cast<std::int32_t>(i));
            e.dwPartBytes = 4;
            e.dwWordCount = 2;
            if (!m_Parser.Queue.Append(e)) return false;
        }
        return true;
    }
    TParserQueueEntry e;
    e.bSourceKind = kPartCounter;
    e.bDestinationKind = kToRing;
    e.pDestination = &BoardFifos[static_cast<std::size_t>(b)].CTFifo;
    e.dwPartBytes = 4 * counters;
    e.dwWordCount = 2 * counters;
    return m_Parser.Queue.Append(e);
}

bool TMeasurementProcessor::AddADCEntries() {
    const std::int32_t b = m_CardID.load();
    TBoard& board = Boards[static_cast<std::size_t>(b)];
    const std::uint32_t n = ListSize(board.nADChannelListSize);
    bool appended = std::uint64_t{n} * 2 <= kMaxStreamRead; // no frame of one read holds more
    if (n > 0 && appended) {
        if (board.bVirtualSingleMode) {
            for (std::uint32_t i = 0; i < n; ++i) {
                TParserQueueEntry e;
                e.bSourceKind = kPartAD;
                e.bDestinationKind = kToSlot;
                // A list position or channel outside the 16 slots has no slot: the word is passed over.
                if (i < kMaxChannelList) {
                    const std::int32_t channel = board.nADChannelListPlain[i];
                    if (channel >= 0 && channel < kMaxChannelList)
                        e.pDestination = &board.nADChannelValue[static_cast<std::size_t>(channel)];
                }
                e.dwPartBytes = 2;
                e.dwWordCount = 1;
                if (!m_Parser.Queue.Append(e)) {
                    appended = false;
                    break;
                }
            }
        } else {
            TParserQueueEntry e;
            e.bSourceKind = kPartAD;
            e.bDestinationKind = board.bADSkipData ? kToDiscard : kToRing;
            if (!board.bADSkipData) e.pDestination = &BoardFifos[static_cast<std::size_t>(b)].ADFifo;
            e.dwPartBytes = 2 * n;
            e.dwWordCount = n;
            appended = m_Parser.Queue.Append(e);
        }
    }
    TDemuxLayout layout;
    layout.bPostDataDemuxing = board.bADPostDataDemuxing;
    layout.nListA = ListSize(board.nADChannelListASize);
    layout.nListB = ListSize(board.nADChannelListBSize);
    layout.nADWords = n;
    layout.nCounters = ListSize(board.nCTChannelListSize);
    layout.nTTLWords = TTLPartWords(board);
    SetupDemuxer(m_Parser.Demuxer, layout, m_nSkipData);
    return appended;
}

// --- the stream ---

std::int32_t TMeasurementProcessor::ReadSkip(const THandleLease& lease, std::uint32_t& level) {
    const std::uint32_t asked =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(m_nSkipData), kWorkMemoryBytes);
    std::uint32_t count = 0;
    if (!lease.ReadFile(WorkBytes(), asked, &count)) return ReadFailure();
    const std::uint32_t c = count & kdrv::kReadBytesMask;
    if (!Good(count) || c > asked) return ERR_STREAM;
    if (EndsThePass(c, asked)) return static_cast<std::int32_t>(c);
    m_nSkipData -= static_cast<std::int32_t>(c);

    const std::uint32_t copied = std::min(c, kSkipTraceBytes);
    std::array<std::uint16_t, 64> burst{};
    std::memcpy(burst.data(), WorkBytes(), copied);
    std::copy_n(burst.begin(), 32, m_wFirstBurst.begin());
    std::copy_n(burst.begin() + 32, 32, m_wSecondBurst.begin());
    std::u16string line = u"[S]: ";
    for (std::uint32_t i = 0; i < copied / 2; ++i)
        line += plat::Hex(burst[i], 4) + u" ";
    plat::DebugOutput(line);

    level = level > c ? level - c : 0;
    return 0;
}

std::int32_t TMeasurementProcessor::ReadInput() {
    const std::int32_t b = m_CardID.load();
    if (!ValidBoard(b) || Adapters[static_cast<std::size_t>(b)] == nullptr) return ERR_STREAM;
    const TBoard& board = Boards[static_cast<std::size_t>(b)];
    const std::uint32_t burst = board.nBurstLen;
    // The parse walks whole frames of the queue's parts; a frame of another length, or one that
    // does not fit one read, cannot be taken.
    if (burst == 0 || m_Parser.Queue.Size == 0 || burst > kMaxStreamRead ||
        m_Parser.Queue.FrameBytes() != burst)
        return ERR_STREAM;

    const auto lease = Adapters[static_cast<std::size_t>(b)]->LeaseHandle();
    // The box of this run has gone: its slot is closed, or open again on another arrival.
    if (!lease.IsOpen() || lease.Generation() != m_nOpenGeneration.load()) return ERR_NOT_OPEN;
    std::uint32_t status = 0;
    std::uint32_t returned = 0;
    if (!lease.DeviceControl(kdrv::kIoDataLevel, nullptr, 0, &status, sizeof status, &returned)) {
        ++m_nIOFailure;
        if (m_nIOFailure > kForgivenLevelFailures) return ERR_STREAM;
        plat::DebugOutput(u"[USBPLANO] i/o control failed (" + plat::Dec(m_nIOFailure) + u"/5)");
        return 0;
    }
    m_nIOFailure = 0;
    if (!Good(status)) return ERR_STREAM;
    std::uint32_t level = status & kdrv::kLevelBytesMask;
    if (level + m_nCarry < burst) return 0;

    if (m_nSkipData > 0) {
        // Nothing has been parsed yet, so no partial frame is carried.
        m_nCarry = 0;
        const std::int32_t r = ReadSkip(lease, level);
        if (r != 0) return r;
        // Frames begin only behind the last start-up byte: a skip that is not complete yet goes
        // on in the next pass.
        if (m_nSkipData > 0 || level < burst) return 0;
    }

    // Frames to read, as far as the rings can take them.
    const std::uint32_t waiting = static_cast<std::uint32_t>((std::uint64_t{level} + m_nCarry) / burst);
    std::uint32_t frames = waiting;
    const std::uint32_t ad = ListSize(board.nADChannelListSize);
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(b)];
    if (ad > 0 && fifos.ADFifo.Valid)
        frames = std::min(frames, static_cast<std::uint32_t>(FifoGetSpace(&fifos.ADFifo)) / ad);
    const TDigitalIOHandler* handler = HandlerOf(board);
    if (handler != nullptr && handler->GetTTLBurstPartLength() > 0)
        frames = std::min(frames, handler->GetFifoSpace());
    const std::uint32_t ct = ListSize(board.nCTChannelListSize);
    if (ct > 0 && fifos.CTFifo.Valid)
        frames = std::min(frames, static_cast<std::uint32_t>(FifoGetSpace(&fifos.CTFifo)) / (2 * ct));
    if (frames == 0) return 0;
    if (frames < waiting) plat::DebugOutput(u"level=" + plat::UDec(waiting));

    const std::uint32_t chunk = kMaxStreamRead / burst;
    while (frames > 0) {
        const std::uint32_t k = std::min(frames, chunk);
        // The read completes the partial frame carried from the read before.
        const std::uint32_t asked = k * burst - m_nCarry;
        std::uint32_t count = 0;
        if (!lease.ReadFile(WorkBytes() + m_nCarry, asked, &count)) return ReadFailure();
        const std::uint32_t c = count & kdrv::kReadBytesMask;
        if (!Good(count) || c > asked) return ERR_STREAM;
        if (EndsThePass(c, asked)) return static_cast<std::int32_t>(c);

        const std::uint32_t held = m_nCarry + c;
        const std::uint32_t whole = held / burst * burst;
        m_nHardwareTicks.fetch_add(whole / burst);
        m_Parser.nEntry = 0;
        if (ParseChunk(m_Parser, m_pWorkMemory.data(), whole, m_UpdateLock) != 0) return ERR_STREAM;
        m_nCarry = held - whole;
        if (m_nCarry > 0) std::memmove(WorkBytes(), WorkBytes() + whole, m_nCarry);
        if (whole > 0) m_bDataAvailable.store(true);
        frames -= k;
    }
    return 0;
}

TOwnedRef<TMeasurementProcessor> CreateMeasurementProcessor(std::int32_t CardID) {
    return MakeOwnedRef<TMeasurementProcessor>(CardID);
}
