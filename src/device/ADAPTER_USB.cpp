/*
 * Drives one USB box through its kernel driver, from single requests up to locked register access.
 * Open finds the device and reads its versions and speed over an exchange on the handle before
 * other threads can see it, and what it learns picks the route and packet size later calls use.
 * Command bytes, pipe exchanges, dword blocks and command vectors come in pairs: a public form
 * that takes an exchange, and an inner form that works on one already held, so longer sequences
 * can be built without locking twice. Software registers sit on top, as command vectors run under
 * the driver's device lock. Results are mostly Windows error numbers, while the command bytes use
 * small negative codes.
 */
#include "device/ADAPTER_USB.h"

#include "device/KernelDriver.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/LastError.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <vector>

// The index is the board number. A slot may be empty, so test the pointer before using it.
std::array<std::unique_ptr<TUSBAdapter>, kBoardSlots> Adapters{};

namespace {

std::atomic<bool> g_processExiting{false};

// Destroyed before the table (defined after it in this unit): at process exit it empties the
// table first, so the table's destructor frees nothing.
struct TAdaptersAtExit {
    ~TAdaptersAtExit() { LeaveAdaptersAtProcessExit(); }
} g_adaptersAtExit;

} // namespace

void SetProcessExiting(bool exiting) noexcept {
    g_processExiting.store(exiting);
}

bool ProcessExiting() noexcept {
    return g_processExiting.load();
}

void LeaveAdaptersAtProcessExit() noexcept {
    // In an ordinary unload nothing is released here, and the table's own destructor destroys the
    // adapters, which closes the handles still open.
    if (!ProcessExiting()) return;
    // Deliberately not destroyed (see the header): a thread the system ended may hold the guard.
    for (auto& adapter : Adapters)
        static_cast<void>(adapter.release());
}

namespace {

// Windows error numbers of the command-vector path.
constexpr AdapterResult kResultBusy = 5;           // ERROR_ACCESS_DENIED: the path is in use
constexpr AdapterResult kResultInvalidAccess = 12; // ERROR_INVALID_ACCESS: a step failed
constexpr AdapterResult kResultWriteFault = 29;    // ERROR_WRITE_FAULT: a write was not accepted

// The number 6 does double duty: as a handle value it means no device, as a result it means the
// adapter is not open.
constexpr AdapterResult kResultNoHandle = static_cast<AdapterResult>(plat::kErrInvalidHandle);
constexpr AdapterResult kResultTransferFailed = static_cast<AdapterResult>(plat::kErrTransferFailed);
constexpr AdapterResult kResultBadArgument = static_cast<AdapterResult>(plat::kErrInvalidParameter);

// A vendor command carries at most this many bytes.
constexpr std::uint32_t kMaxCommandLength = 257;
// Counts the first try too, so a command is sent at most six times.
constexpr int kVendorCommandTries = 6;

// Dword blocks: the largest packet on pipe 0 (header included) and the dwords per read request.
constexpr std::uint32_t kPacketBytesHighSpeed = 512;
constexpr std::uint32_t kPacketBytesFullSpeed = 32;
// With this header a packet has room for (512 - 4) / 4 = 127 dwords at high speed and (32 - 4) / 4
// = 7 at full speed.
constexpr std::uint32_t kBlockHeaderBytes = 4;
// Fifteen dwords make a reply of 60 bytes; longer reads are split into several request and reply
// pairs.
constexpr std::uint32_t kReadChunkDwords = 15;

// Software registers of the command-vector protocol.
constexpr std::int32_t kVectorReadSoftwareRegister = 0x42;
constexpr std::int32_t kVectorWriteSoftwareRegister = 0x43;

// Takes the eight bits starting at shift: Byte(0x1234, 8) is 0x12 and Byte(0x1234, 0) is 0x34.
std::uint8_t Byte(std::uint32_t value, unsigned shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

// The lowest byte comes first, so 34 12 gives 0x1234. Bytes past the fourth are ignored, since
// they would not fit the result.
std::uint32_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

void Trace(const std::u16string& line) {
    plat::DebugOutput(line);
}

} // namespace

// --- life ---

TUSBAdapter::TUSBAdapter() {
    // Open searches this interface class, so it has to be set before the first open.
    m_GUID = kBoxInterfaceClass;
    TUSBAdapter::ResetMembers();
}

TUSBAdapter::~TUSBAdapter() {
    // Closes whatever the open count is. It has to happen in this destructor: closing resets the
    // members through the virtual ResetMembers, which is pure again once the base destructor runs.
    if (IsOpen()) CloseHard();
}

// Puts back the closed state after a close or a failed open. The serial number's lock is taken
// inside the handle guard here, so code holding m_SerialCS must not go on to take the guard.
void TUSBAdapter::ResetMembers() {
    // The handle goes first, so IsOpen is already false while the other members are being cleared.
    m_pHandle.store(plat::kNoHandle);
    m_nHandleCounter.store(0);
    m_bHighSpeed.store(false);
    m_bKernelExtension.store(false);
    m_dwDriverVersion.store(0);
    m_dwDriverVersionK.store(0);
    m_dwDriverInterfaceV.store(0);
    m_dwFirmwareVersion.store(0);
    // Protocol 1 is the closed state's value, and it stays in force when the firmware query at
    // open fails.
    m_nUsbProtocolVersion.store(1);
    m_nAlteraIdentifier.store(0);
    m_nCardID.store(0);
    m_bPrivateDataFlag.store(false);
    m_nADConverterIdent.store(0);
    std::lock_guard lock(m_SerialCS);
    m_sCardSerial.fill(0);
}

// The first open finds and installs the device; a further one only raises the count, ignores its
// arguments and needs a Close of its own. Returns 0, or 6 when no device was found or it failed
// while being read. m_OpenCS is held throughout, so two threads cannot both search and install a
// handle.
std::int32_t TUSBAdapter::Open(std::uint32_t nCardID, std::int32_t nType) {
    std::lock_guard openLock(m_OpenCS);
    {
        // Closing the handle needs this guard exclusively, so a close cannot fall between the
        // check and the increment.
        std::unique_lock guard(m_HandleGuard);
        if (IsOpen()) {
            m_nHandleCounter.fetch_add(1);
            return 0;
        }
        m_nHandleCounter.store(0);
    }
    // The search opens and closes devices of its own; the adapter's handle is installed after it.
    const plat::Handle handle = HandleFrom32(CreateFileByGUID(m_GUID, nCardID, nType));
    if (handle == plat::kNoHandle) return static_cast<std::int32_t>(plat::kNoHandle);

    // The adapter information is read on the handle before it is installed: until then every
    // other thread sees the adapter closed, never open with the closed state's protocol.
    m_nCardID.store(static_cast<std::int32_t>(nCardID));
    bool usable = false;
    {
        // This form of exchange takes no locks and leaves the handle open at its end, so the code
        // below must either install the handle or close it.
        TExchange opening(*this, handle);
        ReadAdapterInfo(opening);
        // Only an error the policy closes on fails the open. After a milder one, such as 87, the
        // item concerned stays unread and the open still succeeds.
        usable = !opening.Closing();
    }
    std::unique_lock guard(m_HandleGuard);
    // Nothing else owns the handle yet, so it is closed directly. The error is saved first because
    // the clean-up calls may replace the thread's last error.
    if (!usable) {
        // A request failed with an error that closes the adapter: the open has failed.
        const std::uint32_t error = plat::GetLastErrorCode();
        plat::CloseDeviceFile(handle);
        ResetMembers();
        plat::SetLastErrorCode(error);
        return static_cast<std::int32_t>(plat::kNoHandle);
    }
    // IsOpen wants both a handle and a count of at least 1, so a thread that tests it without the
    // guard sees the adapter open only after the second store.
    m_pHandle.store(handle);
    m_nHandleCounter.store(1);
    // The first open gets generation 1, which leaves 0 free to mean no particular open.
    m_nOpenGeneration.fetch_add(1);
    return 0;
}

// Gives back one open. After two opens the first Close takes the count from 2 to 1 and keeps the
// handle, and the second closes it. A surplus Close does nothing and also returns 0, so the count
// cannot go below zero.
std::int32_t TUSBAdapter::Close() {
    std::lock_guard openLock(m_OpenCS);
    std::unique_lock guard(m_HandleGuard);
    if (!IsOpen()) return 0;
    // fetch_sub returns the count before the subtraction, so 1 marks the last user.
    if (m_nHandleCounter.fetch_sub(1) == 1) {
        Trace(u"And close");
        CloseLocked();
    }
    return 0;
}

// --- adapter information ---

void TUSBAdapter::ReadAdapterInfo() {
    // The exchange holds the handle guard and the exchange lock, so this form must not be called
    // from inside another exchange or a lease.
    TExchange exchange(*this);
    ReadAdapterInfo(exchange);
}

// The order matters: the driver version comes first because VendorCommand chooses its route by it,
// and the speed and firmware queries go through VendorCommand.
void TUSBAdapter::ReadAdapterInfo(TExchange& exchange) {
    // If the query fails the version stays 0, which counts as an older driver and sends the
    // commands below over the pipes.
    m_dwDriverVersion.store(0);
    std::array<std::uint8_t, 6> words{};
    std::uint32_t returned = 0;
    if (exchange.Control(kdrv::kIoDriverVersion, nullptr, 0, words.data(),
                         static_cast<std::uint32_t>(words.size()), &returned) == EIoOutcome::Done) {
        const std::uint32_t major = LittleEndian(&words[0], 2);
        const std::uint32_t minor = LittleEndian(&words[2], 2);
        const std::uint32_t build = LittleEndian(&words[4], 2);
        // Packs three 16-bit words into one number that compares in version order: 1, 2 and 3 give
        // 0x00010203. Minor and build keep only their low eight bits, so a build of 300 is stored
        // as 44.
        m_dwDriverVersion.store(major << 16 | (minor & 0xFFu) << 8 | (build & 0xFFu));
    }
    const std::uint32_t driverVersion = m_dwDriverVersion.load();
    m_dwDriverVersionK.store(driverVersion);

    std::array<std::uint8_t, 4> interfaceVersion{};
    if (exchange.Control(kdrv::kIoInterfaceVersion, nullptr, 0, interfaceVersion.data(),
                         static_cast<std::uint32_t>(interfaceVersion.size()),
                         &returned) == EIoOutcome::Done) {
        // From kFixedInterfaceDriver on, the reported number is replaced by a constant, which
        // makes Command use the single-request route. If this query fails the member keeps its
        // earlier value, 0 on a fresh open.
        m_dwDriverInterfaceV.store(LittleEndian(interfaceVersion.data(), 4));
        if (driverVersion >= kdrv::kFixedInterfaceDriver)
            m_dwDriverInterfaceV.store(kdrv::kCommandVectorInterface);
    }

    // One buffer serves both ways: the command byte goes out and the one-byte reply overwrites it.
    // Bit 7 of that reply means high speed; otherwise the flag stays false on a fresh open and
    // Write32Block uses the small packets.
    std::array<std::uint8_t, 1> speed{kCmdSpeedProbe};
    if (VendorCommand(exchange, speed.data(), 1, 1) == 0 && (speed[0] & 0x80u) != 0) m_bHighSpeed.store(true);

    std::array<std::uint8_t, 3> firmware{kCmdFirmwareVersion, 0, 0};
    if (VendorCommand(exchange, firmware.data(), 1, 3) == 0) {
        // The three reply bytes are stored highest first, so 01 08 05 becomes 0x010805. The middle
        // byte alone selects the protocol: 7 gives 1, 8 or 9 gives 2, and any other value leaves
        // the protocol as it was.
        m_dwFirmwareVersion.store(std::uint32_t{firmware[0]} << 16 | std::uint32_t{firmware[1]} << 8 |
                                  firmware[2]);
        if (firmware[1] == 7)
            m_nUsbProtocolVersion.store(1);
        else if (firmware[1] == 8 || firmware[1] == 9)
            m_nUsbProtocolVersion.store(2);
        Trace(AdapterTag(m_nCardID.load()) + u"protocol: " + plat::Dec(m_nUsbProtocolVersion.load()));
    }

    // The kernel-extension probe (as CheckKernelExtension).
    if (!exchange.IsOpen()) return;
    const std::uint32_t probe = 1;
    std::uint32_t reply = 0;
    // What counts is whether the driver accepts the request; the content of the reply is not
    // looked at.
    m_bKernelExtension.store(exchange.Control(kdrv::kIoExtensionProbe, &probe, 4, &reply, 4, &returned) ==
                             EIoOutcome::Done);
}

// Asks again on the installed handle. DeviceIoControl takes the handle guard itself, so this must
// not be called under a lease or an exchange, and a failure the policy closes on also closes the
// adapter.
void TUSBAdapter::CheckKernelExtension() {
    if (Handle() == plat::kNoHandle) return;
    const std::uint32_t probe = 1;
    std::uint32_t reply = 0;
    std::uint32_t returned = 0;
    m_bKernelExtension.store(DeviceIoControl(kdrv::kIoExtensionProbe, &probe, 4, &reply, 4, &returned) != 0);
}

// --- command bytes ---

std::int32_t TUSBAdapter::ExecuteVendorCommand(std::uint8_t* pContentBuffer, std::int32_t nCmdLength,
                                               std::int32_t nReqLength) {
    // Generation 0 accepts whichever open is current.
    return ExecuteVendorCommand(pContentBuffer, nCmdLength, nReqLength, 0);
}

// Sends command bytes and puts the reply in the same buffer, which must therefore hold the longer
// of the two. Returns 0 when done, -1 when the adapter is closed or is no longer the open asked
// for, -2 for bad arguments and -99 when the transfer failed. A negative reply length counts as no
// reply.
std::int32_t TUSBAdapter::ExecuteVendorCommand(std::uint8_t* pContentBuffer, std::int32_t nCmdLength,
                                               std::int32_t nReqLength, std::uint64_t generation) {
    if (!IsOpen()) return -1;
    if (nCmdLength < 1 || pContentBuffer == nullptr) return -2;
    const auto commandLength = static_cast<std::uint32_t>(nCmdLength);
    const std::uint32_t replyLength = nReqLength > 0 ? static_cast<std::uint32_t>(nReqLength) : 0;
    // The limit belongs to the vendor request; on older drivers the command goes over the pipe,
    // where no limit is applied here.
    if (DriverVersion() >= kdrv::kVendorRequestDriver && commandLength > kMaxCommandLength) return -2;
    TExchange exchange(*this);
    // Checked again because the adapter may have been closed, or closed and reopened, since the
    // first test. From here on the exchange holds the guard, so the generation cannot change.
    if (!exchange.IsOpen() || (generation != 0 && exchange.Generation() != generation)) return -1;
    return VendorCommand(exchange, pContentBuffer, commandLength, replyLength);
}

// Works on an exchange the caller already holds, which is what lets Open use it before the handle
// is installed. Its results are 0, -2 and -99.
std::int32_t TUSBAdapter::VendorCommand(TExchange& exchange, std::uint8_t* buffer,
                                        std::uint32_t commandLength, std::uint32_t replyLength) {
    if (DriverVersion() < kdrv::kVendorRequestDriver) {
        // Older drivers: the command on pipe 0, the reply from pipe 1.
        if (!PipeWrite(exchange, buffer, commandLength)) return -99;
        // Clears the command once it has been sent, so that its bytes cannot be taken for a reply,
        // even when none was asked for.
        std::fill_n(buffer, commandLength, std::uint8_t{0});
        if (replyLength >= 1 && !PipeRead(exchange, buffer, replyLength)) return -99;
        return 0;
    }

    // The command goes in its own buffer: the caller's buffer receives the reply.
    if (commandLength > kMaxCommandLength) return -2;
    std::array<std::uint8_t, kMaxCommandLength> command{};
    // The copy is also what makes retries possible, since each try wipes the caller's buffer,
    // which held the command.
    std::copy_n(buffer, commandLength, command.begin());
    // The tries follow each other without a pause. After an error the policy closes on, the
    // exchange refuses the remaining ones without reaching the box, and the result is still -99.
    for (int attempt = 0; attempt < kVendorCommandTries; ++attempt) {
        // Reply bytes that do not come must not read as the command's.
        std::fill_n(buffer, replyLength, std::uint8_t{0});
        std::uint32_t returned = 0;
        const EIoOutcome outcome = exchange.Control(kdrv::kIoVendorCommand, command.data(), commandLength,
                                                    replyLength ? buffer : nullptr, replyLength, &returned);
        // With no reply asked for, a completed request is enough, since any count is at least 0.
        if (outcome == EIoOutcome::Done && returned >= replyLength) return 0;
        if (outcome == EIoOutcome::Done) {
            // A reply shorter than asked fails the try like a failed transfer.
            std::fill_n(buffer, replyLength, std::uint8_t{0});
            // The request itself succeeded, so there is no error of its own to report; this one
            // gives the trace and the caller something to read.
            plat::SetLastErrorCode(plat::kErrTransferFailed);
        }
        const std::uint32_t error = plat::GetLastErrorCode();
        std::u16string line = u"[USB] i/o control failed. try again...";
        line += u"ERROR" + plat::Hex(error, 8) + u" ";
        for (std::uint32_t i = 0; i < commandLength; ++i)
            line += plat::Hex(command[i], 2);
        Trace(line);
        // The debugger output may change the last error; the caller and the next try's trace
        // must still see the request's error.
        plat::SetLastErrorCode(error);
    }
    return -99;
}

// The pipe number travels as the request's input and the data in its output buffer. No byte count
// is asked for, so the request's outcome alone decides success.
bool TUSBAdapter::PipeWrite(TExchange& exchange, const void* data, std::uint32_t length) {
    std::uint32_t pipe = kdrv::kPipeCommand;
    // The driver only reads the output buffer of a bulk write.
    return exchange.Control(kdrv::kIoBulkWrite, &pipe, 4, const_cast<void*>(data), length, nullptr) ==
           EIoOutcome::Done;
}

// Succeeds only when the full length arrived. If 40 of 60 bytes come, it returns false with the
// last error at 1460, received at 40 and the whole buffer zeroed, so a partial reply cannot be
// used by mistake.
bool TUSBAdapter::PipeRead(TExchange& exchange, void* data, std::uint32_t length, std::uint32_t* received) {
    std::uint32_t pipe = kdrv::kPipeReply;
    std::uint32_t returned = 0;
    const bool done =
        exchange.Control(kdrv::kIoBulkRead, &pipe, 4, data, length, &returned) == EIoOutcome::Done;
    // Capped at the length asked for, so the count never exceeds the caller's buffer.
    if (received) *received = done ? std::min(returned, length) : 0;
    if (done && returned >= length) return true;
    if (done) plat::SetLastErrorCode(plat::kErrTransferFailed); // a short read
    std::fill_n(static_cast<std::uint8_t*>(data), length, std::uint8_t{0});
    return false;
}

// Sends a command on pipe 0 and reads its reply under one exchange, so no other exchange can take
// the reply. The sent flag separates a command that never went out from one that did but whose
// reply failed, in which case the box may already have acted on it.
TUSBAdapter::TPipeExchange TUSBAdapter::PipeExchange(const void* command, std::uint32_t commandLength,
                                                     void* reply, std::uint32_t replyLength) {
    TPipeExchange outcome;
    // Done before the checks, so a refused call also leaves zeros rather than old data.
    if (reply && replyLength) std::fill_n(static_cast<std::uint8_t*>(reply), replyLength, std::uint8_t{0});
    // A null pointer is accepted when its length is 0. An empty command is still sent, as a write
    // of no bytes.
    if ((command == nullptr && commandLength > 0) || (reply == nullptr && replyLength > 0)) {
        outcome.result = kResultBadArgument;
        return outcome;
    }
    TExchange exchange(*this);
    if (!exchange.IsOpen()) {
        outcome.result = kResultNoHandle;
        return outcome;
    }
    if (!PipeWrite(exchange, command, commandLength)) {
        // The last error must be read before another call can replace it.
        outcome.result = static_cast<AdapterResult>(plat::GetLastErrorCode());
        return outcome;
    }
    outcome.sent = true;
    if (replyLength > 0 && !PipeRead(exchange, reply, replyLength, &outcome.received)) {
        outcome.result = static_cast<AdapterResult>(plat::GetLastErrorCode());
        // PipeRead may have counted part of a reply, but it has zeroed the buffer, so nothing is
        // reported as received.
        outcome.received = 0;
        return outcome;
    }
    outcome.received = replyLength;
    return outcome;
}

// --- pipes ---

AdapterResult TUSBAdapter::BulkWrite(std::uint32_t nPipe, const void* pOutBuffer,
                                     std::uint32_t nOutBufferLength) {
    // BulkWrite and BulkRead are single requests that hold the handle guard but not the exchange
    // lock. A command whose reply must come back to the same caller belongs in PipeExchange.
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    // The driver only reads the output buffer of a bulk write.
    return ResultOf(
        Control(kdrv::kIoBulkWrite, &nPipe, 4, const_cast<void*>(pOutBuffer), nOutBufferLength, nullptr));
}

AdapterResult TUSBAdapter::BulkRead(std::uint32_t nPipe, void* pInBuffer, std::uint32_t nInBufferLength) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    // No count is taken, so a read that completes with fewer bytes than asked still gives 0. Only
    // a failed request clears the buffer.
    const EIoOutcome outcome = Control(kdrv::kIoBulkRead, &nPipe, 4, pInBuffer, nInBufferLength, nullptr);
    if (outcome != EIoOutcome::Done && pInBuffer)
        std::fill_n(static_cast<std::uint8_t*>(pInBuffer), nInBufferLength, std::uint8_t{0});
    return ResultOf(outcome);
}

AdapterResult TUSBAdapter::PipeRequest(std::uint32_t code, std::uint32_t nPipe) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    // The pause comes before Control takes the handle guard, so it does not hold up a close on
    // another thread.
    plat::SleepMs(2);
    return ResultOf(Control(code, &nPipe, 4, nullptr, 0, nullptr));
}

AdapterResult TUSBAdapter::AbortPipe(std::uint32_t nPipe) {
    return PipeRequest(kdrv::kIoAbortPipe, nPipe);
}

AdapterResult TUSBAdapter::ResetPipe(std::uint32_t nPipe) {
    return PipeRequest(kdrv::kIoResetPipe, nPipe);
}

AdapterResult TUSBAdapter::ResetEndPointFifos() {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    const std::uint8_t command = kCmdResetEndPoints;
    // The command has no reply. Whatever the cause, a failed write is reported as 1460 and marked
    // in m_Failure.
    if (BulkWrite(kdrv::kPipeCommand, &command, 1) != 0) {
        m_Failure.store(true);
        return kResultTransferFailed;
    }
    return 0;
}

// --- presence ---

bool TUSBAdapter::CheckAvailability() {
    const std::u16string path = DevicePath();
    std::uint64_t generation = 0;
    bool present = false;
    {
        // A shared hold is enough: requests on other threads carry on, while the handle and its
        // generation stay fixed during the probe.
        std::shared_lock guard(m_HandleGuard);
        if (m_pHandle.load() == plat::kNoHandle || path.size() < 20) return false;
        generation = m_nOpenGeneration.load();
        // Presence is judged by the last error, so one left over from an earlier call would make a
        // present box look gone.
        plat::SetLastErrorCode(plat::kErrSuccess);
        const plat::Handle probe = plat::OpenDeviceFile(path.c_str(), plat::kAccessRead);
        // Read before the probe is closed, because closing may change the last error.
        present = plat::GetLastErrorCode() == plat::kErrSuccess;
        if (probe != plat::kInvalidHandle) plat::CloseDeviceFile(probe);
    }
    // The shared hold has ended by now, as closing needs the guard exclusively and would otherwise
    // wait for this very thread. Another thread may have reopened the adapter in between; the
    // generation keeps that new open from being closed.
    if (!present) CloseHardIfOpenedAs(generation);
    return present;
}

// --- device lock ---

AdapterResult TUSBAdapter::DeviceLockRequest(std::uint32_t word, std::uint32_t& reply) {
    // Set before the handle check, so the caller has a defined reply on each path, and one that
    // never came shows as the preset.
    reply = kdrv::kLockReplyPreset;
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    std::uint32_t returned = 0;
    return ResultOf(Control(kdrv::kIoDeviceLock, &word, 4, &reply, 4, &returned));
}

// Asks the driver for the device lock without waiting for it. Gives 0 when granted, 5 when the
// request went through but the lock was not granted, and otherwise the request's own error.
AdapterResult TUSBAdapter::Lock() {
    std::uint32_t reply = 0;
    const AdapterResult result = DeviceLockRequest(kdrv::kLockRequest, reply);
    if (result != 0) return result;
    // A lock that was not granted (reply 1, or no reply) is no lock.
    return reply == 0 ? 0 : kResultBusy;
}

AdapterResult TUSBAdapter::UnLock() {
    std::uint32_t reply = 0;
    // Only the request's outcome is returned; the reply word is dropped.
    return DeviceLockRequest(kdrv::kUnlockRequest, reply);
}

bool TUSBAdapter::IsLocked() {
    if (Handle() == plat::kNoHandle) return true;
    std::uint32_t word = kdrv::kLockQuery;
    std::uint32_t reply = kdrv::kLockReplyPreset;
    std::uint32_t returned = 0;
    // A query refused by the platform is no lock, whatever its error (6 included), and so is a
    // query that found the adapter closed after the handle check; only an adapter without a
    // handle counts as locked.
    return Control(kdrv::kIoDeviceLock, &word, 4, &reply, 4, &returned) == EIoOutcome::Done && reply == 1;
}

// For use inside an exchange, where the adapter's own Control would take the handle guard a second
// time. Unlike the public form, it answers false when the exchange has no usable handle.
bool TUSBAdapter::IsLocked(TExchange& exchange) {
    std::uint32_t word = kdrv::kLockQuery;
    std::uint32_t reply = kdrv::kLockReplyPreset;
    std::uint32_t returned = 0;
    return exchange.Control(kdrv::kIoDeviceLock, &word, 4, &reply, 4, &returned) == EIoOutcome::Done &&
           reply == 1;
}

// --- controller registers and dword blocks ---

AdapterResult TUSBAdapter::ReadFX2Register(std::uint32_t nRegisterAddress, std::uint32_t& dwRegisterValue) {
    dwRegisterValue = 0;
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    // The address goes high byte first and only its low 16 bits are sent: 0x1234 becomes 12 34.
    // The reply is a single byte.
    const std::array<std::uint8_t, 3> command{kCmdFx2Register, Byte(nRegisterAddress, 8),
                                              Byte(nRegisterAddress, 0)};
    std::uint8_t value = 0;
    TExchange exchange(*this);
    if (!exchange.IsOpen()) return kResultNoHandle;
    // Write and read share one exchange, so another thread's exchange cannot pick up the register
    // byte. On failure the value stays 0.
    if (!PipeWrite(exchange, command.data(), 3) || !PipeRead(exchange, &value, 1)) {
        m_Failure.store(true);
        return kResultTransferFailed;
    }
    dwRegisterValue = value;
    return 0;
}

AdapterResult TUSBAdapter::Write32(std::uint32_t dwData) {
    return Write32Block(&dwData, 1);
}

AdapterResult TUSBAdapter::Write32Block(const std::uint32_t* pSourceBuffer, std::uint32_t dwLength) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    // An empty block succeeds without touching the box, even with a null pointer, but a closed
    // adapter is reported first.
    if (dwLength == 0) return 0;
    if (pSourceBuffer == nullptr) return kResultBadArgument;
    TExchange exchange(*this);
    if (!exchange.IsOpen()) return kResultNoHandle;
    return Write32Block(exchange, pSourceBuffer, dwLength);
}

// Cuts the block into packets, each with its own header and dword count. At high speed 200 dwords
// go as 127 and 73, in packets of 512 and 296 bytes; at full speed they take 29 packets of up to 7
// dwords. After a failure, the packets already sent are not taken back.
AdapterResult TUSBAdapter::Write32Block(TExchange& exchange, const std::uint32_t* source,
                                        std::uint32_t length) {
    if (length == 0) return 0;
    if (source == nullptr) return kResultBadArgument;
    const std::uint32_t packetBytes = HighSpeed() ? kPacketBytesHighSpeed : kPacketBytesFullSpeed;
    const std::uint32_t perPacket = (packetBytes - kBlockHeaderBytes) / 4;
    std::vector<std::uint8_t> packet;
    packet.reserve(packetBytes);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t count = std::min(perPacket, length - done);
        // The count in the header is sent high byte first, the dwords after it low byte first:
        // 0x11223344 goes out as 44 33 22 11.
        packet.assign({0x06, 0x05, Byte(count, 8), Byte(count, 0)});
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t value = source[done + i];
            packet.insert(packet.end(), {Byte(value, 0), Byte(value, 8), Byte(value, 16), Byte(value, 24)});
        }
        if (!PipeWrite(exchange, packet.data(), static_cast<std::uint32_t>(packet.size()))) {
            m_Failure.store(true);
            return kResultTransferFailed;
        }
        done += count;
    }
    return 0;
}

AdapterResult TUSBAdapter::Read32(std::uint32_t& pdwData) {
    return Read32Block(&pdwData, 1);
}

AdapterResult TUSBAdapter::Read32Block(std::uint32_t* pDestinationBuffer, std::uint32_t dwLength) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    if (dwLength == 0) return 0;
    if (pDestinationBuffer == nullptr) return kResultBadArgument;
    TExchange exchange(*this);
    if (!exchange.IsOpen()) return kResultNoHandle;
    return Read32Block(exchange, pDestinationBuffer, dwLength);
}

// Asks for each chunk separately and reads its reply before the next request: 40 dwords come as
// 15, 15 and 10. On failure the chunks already read stay in the destination and the rest of it is
// left unwritten.
AdapterResult TUSBAdapter::Read32Block(TExchange& exchange, std::uint32_t* destination,
                                       std::uint32_t length) {
    if (length == 0) return 0;
    if (destination == nullptr) return kResultBadArgument;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t count = std::min(kReadChunkDwords, length - done);
        const std::array<std::uint8_t, 4> request{0x07, 0x05, Byte(count, 8), Byte(count, 0)};
        std::array<std::uint8_t, 4 * kReadChunkDwords> reply{};
        // A failed or short chunk ends the block: the dwords after it would not be the ones asked
        // for, and dwords that never came are no reply.
        if (!PipeWrite(exchange, request.data(), 4) || !PipeRead(exchange, reply.data(), 4 * count)) {
            m_Failure.store(true);
            return kResultTransferFailed;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            destination[done + i] = LittleEndian(&reply[4 * i], 4);
        done += count;
    }
    return 0;
}

// --- command vectors ---

AdapterResult TUSBAdapter::Command(std::uint32_t nVector) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    TExchange exchange(*this);
    return Command(exchange, nVector);
}

AdapterResult TUSBAdapter::Command(TExchange& exchange, std::uint32_t nVector) {
    if (!exchange.IsOpen()) return kResultNoHandle;
    // Stored before sending, so a vector whose request fails is recorded too.
    m_nLastCommand.store(nVector);
    if (DriverInterfaceV() >= kdrv::kCommandVectorInterface)
        return ResultOf(exchange.Control(kdrv::kIoCommandVector, &nVector, 4, nullptr, 0, nullptr));
    // The older route sends three bytes on pipe 0. The last holds the low seven bits of the vector
    // with bit 7 set, so 0x42 goes out as 0xC2.
    const std::array<std::uint8_t, 3> command{0x02, 0x01,
                                              static_cast<std::uint8_t>((nVector & 0x7Fu) | 0x80u)};
    std::uint32_t pipe = kdrv::kPipeCommand;
    return ResultOf(exchange.Control(kdrv::kIoBulkWrite, &pipe, 4, const_cast<std::uint8_t*>(command.data()),
                                     3, nullptr));
}

AdapterResult TUSBAdapter::SubCommand(std::uint32_t nVector, std::uint32_t nSubCommandVector) {
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    TExchange exchange(*this);
    return SubCommand(exchange, nVector, nSubCommandVector);
}

AdapterResult TUSBAdapter::SubCommand(TExchange& exchange, std::uint32_t nVector,
                                      std::uint32_t nSubCommandVector) {
    // The sub-command follows as a block of one dword, and only once the vector has been accepted.
    // Both must stay in one exchange so that no other exchange comes between them.
    const AdapterResult result = Command(exchange, nVector);
    if (result != 0) return result;
    return Write32Block(exchange, &nSubCommandVector, 1);
}

// Runs one whole command: vector, optional sub-command, dwords out, dwords in. The device lock
// must already be held, or the result is 12. Bad arguments give 87, a command already running on
// this adapter gives 5, a closed adapter gives 6, and a failure in any step gives 12.
AdapterResult TUSBAdapter::OS_ProcessCommand(std::int32_t nInterruptVector, std::int32_t nInterruptCommand,
                                             const std::uint32_t* pOutBuffer, std::uint32_t nOutBufferLength,
                                             std::uint32_t* pInBuffer, std::uint32_t nInBufferLength) {
    // Cleared before the checks, so a refused call also wipes the mark of an earlier failure.
    m_Failure.store(false);
    if (Handle() == plat::kNoHandle) return kResultNoHandle;
    if ((pOutBuffer == nullptr && nOutBufferLength > 0) || (pInBuffer == nullptr && nInBufferLength > 0))
        return kResultBadArgument;
    // The vector alone, the vector with a sub-command, or neither (both -1).
    const bool vectorOnly = nInterruptVector >= 0 && nInterruptCommand == -1;
    const bool withSubCommand = nInterruptVector >= 0 && nInterruptCommand >= 0;
    // With both at -1 only the dword blocks are transferred. Mixed forms, such as vector -1 with
    // sub-command 3, are refused with 87.
    const bool neither = nInterruptVector == -1 && nInterruptCommand == -1;
    if (!vectorOnly && !withSubCommand && !neither) return kResultBadArgument;

    {
        std::lock_guard lock(m_AdapterCS);
        // A second caller is turned away at once instead of waiting. The mutex covers only the
        // flag and is not held during the transfers.
        if (m_AdapterLock != 0) return kResultBusy;
        m_AdapterLock = 1;
    }
    // Frees the path on every return below. It is declared before the exchange, so the exchange
    // lets go of its locks first and the path opens up after that.
    struct Release {
        TUSBAdapter& adapter;
        ~Release() {
            std::lock_guard lock(adapter.m_AdapterCS);
            adapter.m_AdapterLock = 0;
        }
    } release{*this};

    // The lock check, the vector and both dword blocks are one exchange.
    TExchange exchange(*this);
    if (!exchange.IsOpen()) return kResultNoHandle;
    if (!IsLocked(exchange)) {
        m_Failure.store(true);
        return kResultInvalidAccess;
    }
    AdapterResult result = 0;
    if (vectorOnly)
        result = Command(exchange, static_cast<std::uint32_t>(nInterruptVector));
    else if (withSubCommand)
        result = SubCommand(exchange, static_cast<std::uint32_t>(nInterruptVector),
                            static_cast<std::uint32_t>(nInterruptCommand));
    // Blocks of length 0 return 0 at once, so a command without data passes straight through both
    // lines.
    if (result == 0) result = Write32Block(exchange, pOutBuffer, nOutBufferLength);
    if (result == 0) result = Read32Block(exchange, pInBuffer, nInBufferLength);
    return result == 0 ? 0 : kResultInvalidAccess;
}

AdapterResult
TUSBAdapter::OS_ProcessVendorCommand_Class0(std::int32_t nInterruptVector, std::int32_t nInterruptCommand,
                                            const std::uint32_t* pOutBuffer, std::uint32_t nOutBufferLength,
                                            std::uint32_t* pInBuffer, std::uint32_t nInBufferLength) {
    // Wraps the command in the device lock that OS_ProcessCommand insists on. Failing to get the
    // lock gives 6 whatever the reason, including a lock that was not granted.
    if (Lock() != 0) return kResultNoHandle;
    const AdapterResult result = OS_ProcessCommand(nInterruptVector, nInterruptCommand, pOutBuffer,
                                                   nOutBufferLength, pInBuffer, nInBufferLength);
    // The command's result is the outcome; an unlock the driver refuses leaves nothing to undo.
    (void)UnLock();
    return result;
}

AdapterResult TUSBAdapter::ReadSoftwareRegister(std::uint32_t nRegisterNumber,
                                                std::uint32_t& dwRegisterValue) {
    std::uint32_t value = 0;
    // Sends the register number as the one outgoing dword and reads one dword back. On failure the
    // caller's value is set to 0, so check the result to tell that from a register holding 0.
    const AdapterResult result =
        OS_ProcessVendorCommand_Class0(kVectorReadSoftwareRegister, -1, &nRegisterNumber, 1, &value, 1);
    dwRegisterValue = result == 0 ? value : 0;
    return result;
}

AdapterResult TUSBAdapter::WriteSoftwareRegister(std::uint32_t nRegisterNumber,
                                                 std::uint32_t dwRegisterValue) {
    // The register number goes first, then the value. The box answers with one dword: 0 means the
    // write was accepted, anything else is returned as 29.
    const std::array<std::uint32_t, 2> out{nRegisterNumber, dwRegisterValue};
    std::uint32_t accepted = 0;
    const AdapterResult result =
        OS_ProcessVendorCommand_Class0(kVectorWriteSoftwareRegister, -1, out.data(), 2, &accepted, 1);
    if (result != 0) return result;
    return accepted == 0 ? 0 : kResultWriteFault;
}

namespace {

// Read, change one bit when it is not yet as wanted, read back.
template <typename Adapter>
AdapterResult ChangeSoftwareRegisterBit(Adapter& adapter, std::uint32_t number, std::uint32_t bit, bool set) {
    // A shift by 32 or more is undefined for a 32-bit value, so such a bit number is refused with
    // 87. Failures after this point give 5.
    if (bit > 31) return kResultBadArgument;
    const std::uint32_t mask = std::uint32_t{1} << bit;
    std::uint32_t value = 0;
    if (adapter.ReadSoftwareRegister(number, value) != 0) return kResultBusy;
    // Nothing is written when the bit is already as wanted. With a value of 0x05, setting bit 0
    // ends here, while setting bit 1 uses mask 0x02 and writes 0x07.
    if (((value & mask) != 0) == set) return 0;
    const std::uint32_t wanted = set ? (value | mask) : (value & ~mask);
    if (adapter.WriteSoftwareRegister(number, wanted) != 0) return kResultBusy;
    std::uint32_t readBack = 0;
    // Only the changed bit is compared, so other bits of the register may differ from what was
    // written.
    if (adapter.ReadSoftwareRegister(number, readBack) != 0 || ((readBack & mask) != 0) != set)
        return kResultBusy;
    return 0;
}

} // namespace

AdapterResult TUSBAdapter::ClrBitSoftwareRegister(std::uint32_t nRegisterNumber, std::uint32_t nBit) {
    return ChangeSoftwareRegisterBit(*this, nRegisterNumber, nBit, false);
}

AdapterResult TUSBAdapter::SetBitSoftwareRegister(std::uint32_t nRegisterNumber, std::uint32_t nBit) {
    return ChangeSoftwareRegisterBit(*this, nRegisterNumber, nBit, true);
}

// --- properties ---

std::u16string TUSBAdapter::SerialNumber() const {
    std::lock_guard lock(m_SerialCS);
    // If the array is full and holds no zero, find returns its end and the whole array is used.
    const auto end = std::find(m_sCardSerial.begin(), m_sCardSerial.end(), u'\0');
    return std::u16string(m_sCardSerial.begin(), end);
}

void TUSBAdapter::SetSerialNumber(std::u16string_view text) {
    std::lock_guard lock(m_SerialCS);
    // Clearing first keeps the tail of a longer earlier number from showing after a shorter one.
    // Text beyond kCardSerialLength is cut off.
    m_sCardSerial.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), kCardSerialLength), m_sCardSerial.begin());
}

// --- globals ---

std::u16string AdapterTag(std::int32_t Board) {
    // Board 2 gives "[ADAPTER2] ", with the space ready for the text that follows.
    return u"[ADAPTER" + plat::Dec(Board) + u"] ";
}

bool IsBoardOpen(std::int32_t Board) {
    // The range is checked before the cast, since a negative board would turn into a huge index.
    // An empty slot counts as not open.
    if (Board < 0 || Board >= kBoardSlots) return false;
    const auto& adapter = Adapters[static_cast<std::size_t>(Board)];
    return adapter && adapter->IsOpen();
}
