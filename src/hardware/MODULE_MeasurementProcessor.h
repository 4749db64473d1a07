// The acquisition thread of one board: its state machine, the control operations the board level
// calls (reset, final set-up, start, stop, busy flag, input enable) and the running pass that reads
// the data stream of the board's box and hands every part of every frame to its ring, digital
// queue or latest-value slot.
//
// Threads: the host threads call every operation but Execute; the object's own thread runs the
// loop. The state byte is changed by both sides; each read-modify-write transition holds
// m_StateLock, which is never held while a pass runs; a pass holds m_PassLock, which a reset and
// the final set-up take, so they wait for a pass under way. Suspension is a gate the loop waits on
// between passes: the thread is never stopped inside a ring lock or a read. The thread has ended
// before the destructor frees anything the thread may touch.
//
// The thread holds a reference to the library's module from its creation until its body has
// returned (plat::TModuleThread): a host that unloads the library while a measurement runs leaves
// the image in place until the thread ends, and the unload has no thread to wait for.
#pragma once

#include "device/BoardResult.h"
#include "hardware/FrameParser.h"
#include "hardware/OwnedRef.h"
#include "platform/Module.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

enum eProcessorState : std::uint8_t {
    PS_UNUSED = 0,
    PS_INITIALIZED = 1,
    PS_PREPARESTOP = 2,
    PS_STOPPED = 3,
    PS_START = 4,
    PS_RUNNING = 5,
};

// The largest read of the stream, in bytes (whole frames only).
inline constexpr std::uint32_t kMaxStreamRead = 32678;
// The work memory: the largest read plus the room for a partial frame carried between reads.
inline constexpr std::uint32_t kWorkMemoryBytes = 32936;
// Data-level queries that may fail in a row before the pass fails.
inline constexpr std::int32_t kForgivenLevelFailures = 5;

class TMeasurementProcessor {
public:
    // Bound to no board.
    TMeasurementProcessor();
    // Bound to board CardID when it is open (else to none: -1). The thread starts suspended.
    explicit TMeasurementProcessor(std::int32_t CardID);
    // Stops, ends and joins the thread, then frees its locks.
    ~TMeasurementProcessor();
    TMeasurementProcessor(const TMeasurementProcessor&) = delete;
    TMeasurementProcessor& operator=(const TMeasurementProcessor&) = delete;

    // 0, or -1 when the board is not open (the object is unbound then).
    [[nodiscard]] std::int32_t Reset();
    // Builds the parser queue and the demultiplexer from the board record: 0, or -1.
    [[nodiscard]] std::int32_t FinalInit();
    // Writes register 16 := 2 and lets the thread run: 0, or ERR_DEVICE when the write failed.
    [[nodiscard]] std::int32_t Start();
    // Disables input; a running loop is brought to PS_STOPPED (at most ~1000 ms) and suspended. 0
    // always, a thread that never reached PS_STOPPED included: the result tells nothing to act on.
    std::int32_t Stop();
    // The busy flag: 0 taken; ERR_DEVICE already held; -1 board not open.
    [[nodiscard]] std::int32_t Lock();
    [[nodiscard]] std::int32_t UnLock();
    // 0; -1 board not open; ERR_DEVICE without frame length or sample rate.
    [[nodiscard]] std::int32_t EnableInput();
    // 0 always (no test).
    std::int32_t DisableInput();

    // One running pass: 0, or ERR_STREAM.
    std::int32_t ProcessData();
    // The read half of a pass (see the .cpp for the results).
    std::int32_t ReadInput();

    eProcessorState State() const { return m_eState.load(); }
    std::int32_t LastError() const { return m_LastError.load(); }
    bool DataAvailable() const { return m_bDataAvailable.load(); }
    std::int64_t TickCount() const { return m_nHardwareTicks.load(); }
    std::int32_t CardID() const { return m_CardID.load(); }
    bool InputEnabled() const { return m_bInputEnabled.load(); }
    bool Busy() const;

    // Guards the latest-value slots of virtual single mode: the parse writes them under it, the
    // single-value reads take it around their reads.
    std::mutex& UpdateLock() { return m_UpdateLock; }

    // The parse's view (for tests).
    std::int32_t SkipData() const { return m_nSkipData; }
    std::uint32_t CarriedBytes() const { return m_nCarry; }

private:
    void Execute();
    void RunLoop();
    bool Open() const;
    // Binds the object to the adapter's current open (see m_nOpenGeneration).
    void BindOpen();
    void SetState(eProcessorState state);
    // True when the thread is to go on; waits while suspended.
    bool WaitRunnable();
    void Resume();
    void Suspend();
    void Pause(std::uint32_t ms);
    // The builders of the parser queue: false when the queue could not take every part.
    bool AddTTLEntries();
    bool AddCounterEntries();
    bool AddADCEntries();
    std::uint8_t* WorkBytes() { return reinterpret_cast<std::uint8_t*>(m_pWorkMemory.data()); }
    std::int32_t ReadSkip(const class THandleLease& lease, std::uint32_t& level);

    std::atomic<std::int32_t> m_CardID{-1};
    // The open of the board's adapter the object was reset and set up on (OpenGeneration): a run
    // reads only on that open. A box that went away during the run has taken it with it, even
    // when its slot has been opened again on the box that came back.
    std::atomic<std::uint64_t> m_nOpenGeneration{0};
    std::atomic<eProcessorState> m_eState{PS_UNUSED};
    bool m_Sync = false;
    mutable std::mutex m_SyncLock;
    // Serialises the state transitions of both sides (never held while a pass runs).
    std::mutex m_StateLock;
    // Held by the thread for each running pass; Reset and FinalInit take it, so the queue, the
    // demultiplexer and the stream position never change under a pass. Taken before m_StateLock.
    std::mutex m_PassLock;
    std::atomic<bool> m_bInputEnabled{false};
    TParser m_Parser;
    std::atomic<std::int32_t> m_LastError{0};
    std::atomic<bool> m_bDataAvailable{false};
    std::atomic<std::int64_t> m_nHardwareTicks{0};
    std::int32_t m_nIOFailure = 0;
    // Each chunk is parsed from the start of the work memory: on a 64-byte line, the parse's
    // aligned loads of whole lines apply from the first frame on.
    alignas(64) std::array<std::uint16_t, kWorkMemoryBytes / 2> m_pWorkMemory{};
    std::uint32_t m_nCarry = 0; // bytes of a partial frame at the head of the work memory
    std::array<std::uint16_t, 32> m_wFirstBurst{};
    std::array<std::uint16_t, 32> m_wSecondBurst{};
    std::int32_t m_nSkipData = 0;
    std::mutex m_UpdateLock;

    // The gate and the end of the thread.
    std::mutex m_GateLock;
    std::condition_variable m_GateChanged;
    bool m_bSuspended = true;
    bool m_bWaiting = false; // the loop waits at the gate
    bool m_bEnded = false;   // the thread body has returned
    std::atomic<bool> m_bTerminated{false};
    plat::TModuleThread m_Thread;
};

// Makes a processor for board CardID owned the way the board record holds it; null when the
// object or its thread cannot be made.
TOwnedRef<TMeasurementProcessor> CreateMeasurementProcessor(std::int32_t CardID);
