// The simulated platform's control surface for tests, benchmarks and the demo.
//
// The simulated kernel driver holds a list of device interfaces (in SetupAPI enumeration order).
// Most are simulated boxes (SimBox); others are bare interfaces of other kinds, present only to be
// enumerated. Each box answers the kernel driver's control codes and the box's command bytes,
// records every request it sees, and can be made to fail in the ways the driver must handle.
#pragma once

#include "platform/Types.h"
#include "platform/sim/SimStream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// The maker's vendor and product ids as they appear in device paths (four hex digits).
inline constexpr char16_t kVendorId[] = u"0e4a";
inline constexpr char16_t kProductId1[] = u"1001";
inline constexpr char16_t kProductId2[] = u"1002";
// The boxes' interface class {36FC9E60-C465-11CF-8056-444553540000}.
inline constexpr plat::TGUID kUsbClassGuid{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Interface path of a box of a given kind: 1 pci (V,P1), 2 usb (V,P1), 3 usb (V,P2),
// 100 usb with the EZ-USB default id 04b4/8613. `instance` makes the path unique.
std::u16string MakeInterfacePath(int kind, int instance);

// One recorded request to a box.
struct Traffic {
    std::uint32_t code = 0;           // control code; 0 for a read of the device file
    std::vector<std::uint8_t> input;  // the input buffer
    std::vector<std::uint8_t> output; // output buffer: as sent (bulk write) or as returned
    std::uint32_t outSize = 0;        // size of the caller's output buffer
    bool ok = false;
    std::uint32_t error = 0; // the error set when !ok
};

// The kernel driver's version query, by its own control code: a test makes a box refuse it to
// keep the box from opening while its interface stays in the list.
inline constexpr std::uint32_t kControlDriverVersion = 0x222074;

struct BoxConfig {
    int kind = 3;
    int instance = 0;            // used for the default interface path
    std::u16string path;         // empty: MakeInterfacePath(kind, instance)
    std::u16string fallbackName; // a device name that also opens the box, e.g. u"\\\\.\\VANTREL-0"
    bool pathOpens = true;       // false: opening the interface path fails with error 2

    // Kernel driver.
    std::uint16_t driverMajor = 6, driverMinor = 2, driverBuild = 0x13;
    bool driverVersionAnswers = true;
    std::uint32_t interfaceVersion = 0x40003;
    bool interfaceVersionAnswers = true;
    bool kernelExtension = true;
    std::uint32_t unsupportedError = plat::kErrInvalidParameter; // error of a request the driver refuses

    // Box.
    std::array<std::uint8_t, 3> firmware{0x03, 0x08, 0x20}; // b0, b1 (7: protocol 1, 8/9: protocol 2), b2
    bool highSpeed = true;
    std::vector<std::uint8_t> eeprom = std::vector<std::uint8_t>(8192, 0xFF);
    std::array<std::uint32_t, 128> registers{}; // reset values
    std::array<std::uint8_t, 256> fx2Registers{};
};

class SimBox;

// The width of a register request as the box takes it: protocol 1 counts bytes, protocol 2 the
// size byte (1: one 16-bit word, 2: two words). The box's own description of its registers, for
// a box whose AD converter takes 16-bit channel words (registers 11 and 27) or not.
unsigned RegisterReadWidth(int protocol, unsigned reg);
unsigned RegisterWriteWidth(int protocol, unsigned reg, bool wideChannelWords);

// Register behaviour of a box: the register file plus the side effects of writes and reads.
// The default model (SimRegisters.cpp) gives the registers the behaviour the driver relies on.
class RegisterModel {
public:
    virtual ~RegisterModel() = default;
    // Called with the box's lock held.
    virtual std::uint32_t Read(SimBox& box, unsigned reg);
    virtual void Write(SimBox& box, unsigned reg, std::uint32_t value);
};

class SimBox {
public:
    explicit SimBox(BoxConfig config);
    ~SimBox();
    SimBox(const SimBox&) = delete;
    SimBox& operator=(const SimBox&) = delete;

    const std::u16string& Path() const { return m_path; }
    int Kind() const { return m_config.kind; }
    int Protocol() const; // from firmware b1: 7 -> 1, 8/9 -> 2, else 1

    // Presence: Remove makes every request on open handles fail with `error` (1167 or 31) and every
    // new open fail with 2, and hides the interface from enumeration; Attach brings it back
    // (handles from before the removal stay dead).
    void Remove(std::uint32_t error = plat::kErrDeviceNotConnected);
    void Attach();
    bool Present() const;
    int OpenHandles() const; // device files of this box currently open

    // State, read and written under the box's lock.
    std::uint32_t Reg(unsigned reg) const;
    void SetReg(unsigned reg, std::uint32_t value); // no side effects
    std::uint8_t Eeprom(unsigned address) const;
    void SetEeprom(unsigned address, const std::vector<std::uint8_t>& bytes);
    void SetFirmware(std::array<std::uint8_t, 3> bytes);
    void SetHighSpeed(bool high);
    void SetRegisterModel(std::unique_ptr<RegisterModel> model);
    // Software registers of the command-vector protocol (vectors $42 read, $43 write).
    std::uint32_t SoftwareRegister(unsigned n) const;
    void SetSoftwareRegister(unsigned n, std::uint32_t value);
    void SetSoftwareRegisterReadOnly(unsigned n, bool readOnly);
    bool DeviceLocked() const; // by any handle
    // The box's modules 16 and 17 carry the ADAS3022 converter: its channel words (registers 11
    // and 27) take two words on protocol 2. The module is the configured reset value of register 39.
    bool WideChannelWords() const;
    std::uint32_t LastVector() const;                   // last command vector received, either way
    std::array<std::uint16_t, 2> TransferSizes() const; // from $70: IN, OUT

    // Data endpoint (pipe 3): bytes waiting in the kernel driver's data FIFO.
    void PushData(const std::vector<std::uint8_t>& bytes);
    std::size_t DataWaiting() const;
    struct DataFifoState {
        bool initialised = false;
        std::uint32_t size = 0;
        bool started = false;
        std::uint32_t option = 0, blockSize = 0, burstLength = 0;
        int resets = 0;
    };
    DataFifoState DataFifo() const;
    int EndPointFifoResets() const; // $90 commands seen
    // The frame generator that fills the data FIFO while the box measures (SimStream.h).
    SimStream& Stream() { return *m_stream; }
    const SimStream& Stream() const { return *m_stream; }

    // Fault injection.
    // The next `count` requests with this control code fail with `error`; code 0 means reads of
    // the device file.
    void FailControlCode(std::uint32_t code, std::uint32_t error, int count);
    void FailVendorCommands(int count, std::uint32_t error = plat::kErrGenFailure); // $222048 requests
    void FailBulkReads(int count, std::uint32_t error);                             // $22204E requests
    // EEPROM replies: 0 = true contents; N > 0 = every second reply of the next 2N is inverted;
    // -1 = every second reply inverted, for ever.
    void SetEepromDiffer(int mode);
    // While false, every lock request is refused (reply 1) whoever holds the lock. Otherwise the
    // lock belongs to the handle that took it: a lock request on another handle is not granted
    // until the holder unlocks it or closes its handle; an unlock from another handle leaves it.
    void SetLockGranted(bool granted);
    // The next `count` replies of commands that have one are replaced by `bytes` (either
    // transport; an empty vector gives an empty reply).
    void ReplaceReplies(int count, std::vector<std::uint8_t> bytes);
    // Called with the control code of every request (0 for a read of the device file) before the
    // box takes it, on the requesting thread, outside the box's lock. Empty: none.
    void SetRequestHook(std::function<void(std::uint32_t code)> hook);
    void SetRegisterReadFailure(unsigned reg, bool fail); // protocol 2: the read returns bit 31
    bool RegisterReadFails(unsigned reg) const;           // lock held (for register models)

    // Digital input lines of the box, one word per port group (0..2); register models read them.
    void SetInputLines(unsigned group, std::uint32_t lines);
    std::uint32_t InputLinesLocked(unsigned group) const; // lock held (for register models)
    // Output lines the box drives, one word per port group (0..2): a write of register 18 sets the
    // groups selected in register 19.
    std::uint32_t OutputLines(unsigned group) const;
    void SetOutputLinesLocked(unsigned group, std::uint32_t lines); // lock held (for register models)

    // Analog outputs 0 to 15 (SimAnalogOut.cpp): the converter code an output holds and the
    // voltage the box derives from it, by the converter chip the box's card area names (0 and
    // 0 V before its first write). The audio module's DA converter has outputs 0 and 1.
    std::uint32_t AnalogOutCode(unsigned channel) const;
    double AnalogOutVolts(unsigned channel) const;
    // The audio module's mode words: registers 59 and 61 (AD converters), 60 (DA converter).
    std::uint32_t AudioModeWord(unsigned reg) const;
    void AnalogOutWrittenLocked(unsigned reg, std::uint32_t value); // lock held (for register models)

    // Analog inputs 0 to 15 and the single conversion (SimAnalogIn.cpp): the voltage a test
    // applies to an input (0 V until set), the conversions the box made, and the status reads
    // that find each following conversion not yet done (protocol 2, FPGA revision $140201 on).
    void SetInputVoltage(unsigned channel, double volts);
    unsigned SingleConversions() const;
    void SetConversionBusyReads(unsigned reads);
    // Registers 27, 28 and 33 of the single conversion; Read gives false for a register it does
    // not answer. Lock held (for register models).
    bool AnalogInReadLocked(unsigned reg, std::uint32_t& value);
    void AnalogInWrittenLocked(unsigned reg, std::uint32_t value);

    // Traffic log.
    std::vector<Traffic> TrafficLog() const;
    // The command bytes the box received, either transport, in order.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    // Register writes the box accepted, in order: (register, value).
    std::vector<std::pair<unsigned, std::uint32_t>> RegisterWrites() const;
    void ClearTraffic();
    // Register requests whose framing differs from the box's own register widths, one line each.
    std::vector<std::string> FramingFaults() const;
    void ClearFramingFaults();

    // --- used by the simulated kernel driver (platform/sim) ---
    struct Request {
        std::uint32_t code;
        const std::uint8_t* in;
        std::uint32_t inSize;
        std::uint8_t* out;
        std::uint32_t outSize;
        std::uint32_t* returned;
    };
    // `owner` tells the open file the request came on (the device lock belongs to one).
    bool Control(std::uint64_t attachGeneration, std::uintptr_t owner, const Request& request,
                 std::uint32_t& error);
    bool Read(std::uint64_t attachGeneration, std::uint8_t* buffer, std::uint32_t size,
              std::uint32_t& returned, std::uint32_t& error);
    bool CanOpen(const std::u16string& name, std::uint64_t& attachGeneration, std::uint32_t& error);
    void HandleOpened();
    void HandleClosed(std::uintptr_t owner);
    bool MatchesName(const std::u16string& name) const;

    // For register models: the raw register file (lock held by the caller of the model).
    std::array<std::uint32_t, 128>& RegisterFile() { return m_registers; }
    const BoxConfig& Config() const { return m_config; }

private:
    friend class SimStream;
    std::vector<std::uint8_t> ProcessCommand(const std::uint8_t* bytes, std::uint32_t size);
    // True (error set) when a request with this control code (0: a read) fails before it reaches
    // the box: the box was removed or re-attached since the open, or an injected fault is due.
    bool RefusedLocked(std::uint64_t attachGeneration, std::uint32_t code, std::uint32_t& error);
    bool ControlLocked(std::uintptr_t owner, const Request& request, std::uint32_t& error);
    std::uint8_t EepromReplyLocked(unsigned address);
    void RunRequestHook(std::uint32_t code);
    void FramingFaultLocked(std::string line);
    std::vector<std::uint8_t> RegisterReadLocked(const std::uint8_t* bytes, std::uint32_t size, int protocol);
    void RegisterWriteLocked(const std::uint8_t* bytes, std::uint32_t size, int protocol);

    mutable std::mutex m_mutex;
    BoxConfig m_config;
    std::u16string m_path;
    bool m_present = true;
    std::uint64_t m_attachGeneration = 1;
    std::uint32_t m_removeError = plat::kErrDeviceNotConnected;
    int m_openHandles = 0;

    std::array<std::uint32_t, 128> m_registers{};
    std::unique_ptr<RegisterModel> m_registerModel;
    std::array<bool, 128> m_registerReadFails{};
    std::array<std::uint32_t, 3> m_inputLines{};
    std::array<std::uint32_t, 3> m_outputLines{};
    std::array<std::uint32_t, 16> m_analogOutCodes{};
    // One bit per analog output written since the box was made.
    std::uint32_t m_analogOutWritten = 0;
    std::array<double, 16> m_inputVolts{};
    std::uint32_t m_conversionResult = 0;  // the code register 27 gives
    std::uint32_t m_conversionPending = 0; // the code of a conversion not yet done
    unsigned m_conversionBusyReads = 0, m_conversionBusyLeft = 0, m_singleConversions = 0;
    std::vector<std::uint8_t> m_pipe1; // replies waiting on pipe 1
    std::vector<std::uint8_t> m_data;  // data-endpoint bytes waiting
    std::size_t m_dataHead = 0;
    DataFifoState m_dataFifo;
    int m_endPointResets = 0;
    std::uintptr_t m_lockOwner = 0; // 0: not locked
    bool m_lockGranted = true;
    int m_replacedReplies = 0;
    std::vector<std::uint8_t> m_replacement;
    std::shared_ptr<const std::function<void(std::uint32_t)>> m_requestHook;
    std::vector<std::string> m_framingFaults;
    std::uint32_t m_lastVector = 0;
    std::array<std::uint16_t, 2> m_transferSizes{};
    std::vector<std::uint32_t> m_softwareRegisters = std::vector<std::uint32_t>(256, 0);
    std::vector<bool> m_softwareReadOnly = std::vector<bool>(256, false);
    std::vector<std::uint32_t> m_vectorInput;  // dwords written after the last vector
    std::vector<std::uint32_t> m_vectorOutput; // dwords waiting for Read32
    int m_eepromDiffer = 0;
    unsigned m_eepromReplies = 0;

    struct Fault {
        std::uint32_t code;
        std::uint32_t error;
        int count;
    };
    std::vector<Fault> m_faults;

    std::vector<Traffic> m_traffic;
    std::vector<std::vector<std::uint8_t>> m_commands;
    std::vector<std::pair<unsigned, std::uint32_t>> m_registerWrites;
    std::unique_ptr<SimStream> m_stream;
};

// --- the simulated machine ---

// Removes every box and interface, closes every simulated handle, clears the trace, the settings
// store, the simulated desktop (SimDesktop.h) and all faults.
void Reset();

std::shared_ptr<SimBox> AddBox(BoxConfig config);
// A device interface that is no box: enumerated, and openable when `opens` is true.
void AddInterface(const std::u16string& path, bool opens = false);
std::vector<std::shared_ptr<SimBox>> Boxes();

// SetupAPI faults.
void SetSetupApiAvailable(bool available);               // BindSetupApi fails while false
void SetClassDevsFails(bool fails);                      // GetClassDevs returns the invalid set
void SetDetailSizeError(int index, std::uint32_t error); // member `index`: size query gives 0 with `error`

// Trace capture.
std::vector<std::string> TraceLines(); // each line narrowed to 8 bits
void ClearTrace();
void SetTraceEcho(bool echo); // also echo lines to stderr (default: environment VANTREL_TRACE_ECHO set)

// Settings store (SimRegistry.cpp): 32-bit integer values under HKEY_LOCAL_MACHINE by key path
// and value name, compared without regard to letter case. Empty, and keys opening, after Reset.
void SetRegistryInteger(std::u16string key, std::u16string value, std::int32_t v);
void ClearRegistry();                  // removes every value
void SetRegistryOpenFails(bool fails); // while true, every key fails to open

// Sleeps: from now on a sleep asked for `asked` ms lasts `slept` ms instead, for waits the driver
// makes for a real box's sake that the simulated one does not need. One replacement at a time;
// ReplaceSleep(asked, asked) ends it. Reset leaves it as it is.
void ReplaceSleep(std::uint32_t asked, std::uint32_t slept);

// Page memory: the next `count` allocations fail.
void FailPageAllocs(int count);
// Page memory currently handed out (bytes).
std::size_t PageMemoryInUse();

} // namespace sim
