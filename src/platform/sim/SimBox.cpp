// A simulated box behind its simulated kernel driver: control codes, pipes, command bytes,
// registers, EEPROM, device lock and data endpoint, with fault injection and a traffic log.
#include "platform/sim/SimDeviceNotify.h"
#include "platform/sim/SimKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace sim {

namespace {

// Control codes of the kernel driver.
enum : std::uint32_t {
    kIoResetPipe = 0x222035,
    kIoAbortPipe = 0x22203D,
    kIoVendorCommand = 0x222048,
    kIoBulkRead = 0x22204E,
    kIoBulkWrite = 0x222051,
    kIoDriverVersion = kControlDriverVersion,
    kIoDataFifoInit = 0x2220C8,
    kIoDataFifoRelease = 0x2220CC,
    kIoDataLevel = 0x2220E8,
    kIoDataFifoOption = 0x2220F0,
    kIoDataFifoStart = 0x2220F4,
    kIoDataFifoStop = 0x2220F8,
    kIoDataBlockSize = 0x222106,
    kIoDataFifoReset = 0x22211C,
    kIoBurstLength = 0x222120,
    kIoDeviceLock = 0x222130,
    kIoExtensionProbe = 0x222258,
    kIoInterfaceVersion = 0x222E00,
    kIoCommandVector = 0x222E28,
};

constexpr std::uint32_t kVendorPathDriver = 0x60212; // first driver with the vendor-command request

std::uint32_t Dword(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void PutDword(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

// The register protocol of a firmware: 2 for b1 = 8 or 9, else 1.
int ProtocolOf(const std::array<std::uint8_t, 3>& firmware) {
    return (firmware[1] == 8 || firmware[1] == 9) ? 2 : 1;
}

// The box's registers as its description gives them: "first-last:width" or "reg:width" items
// that must cover registers 0 to 127 exactly once; for protocol 2 the registers of two words
// ("first-last" or "reg"), every other register being one word.
constexpr std::string_view kReadBytes1 =
    "0:2 1:1 2-4:2 5-9:1 10:2 11-16:1 17-18:2 19:1 20-22:2 23:1 24:3 25-28:1 29-30:2 31-32:3 33:1 "
    "34-35:3 36-37:1 38-39:3 40:1 41-42:2 43-44:4 45-46:1 47-49:2 50:1 51-52:4 53-55:1 56:2 57-61:1 "
    "62:2 63:1 64-83:2 84-87:1 88:2 89:1 90:2 91:1 92-104:2 105-119:1 120:2 121-126:1 127:3";
constexpr std::string_view kWriteBytes1 =
    "0:2 1:1 2-5:2 6-9:1 10:2 11-16:1 17-18:2 19-23:1 24-25:3 26-27:1 28:2 29-31:1 32-35:3 36-37:2 "
    "38:1 39:3 40:1 41-42:2 43-44:4 45-46:1 47-49:2 50:1 51-52:4 53-55:1 56:2 57-61:1 62:2 63-71:1 "
    "72-79:4 80-83:2 84-87:1 88:2 89:1 90:2 91:1 92-104:2 105-119:1 120:2 121-126:1 127:4";
constexpr std::string_view kReadTwoWords2 = "24-25 31-35 38-39 43-44 51-52 127";
constexpr std::string_view kWriteTwoWords2 = "24-25 32-35 39 43-44 51-52 72-79 127";

using WidthTable = std::array<unsigned, 128>;

// Parses a description; a malformed one, a gap or an overlap gives widths of 0, so that every
// request is a framing fault and the tests say so.
WidthTable ParseWidths(std::string_view text, unsigned defaultWidth) {
    WidthTable table{};
    std::array<bool, 128> seen{};
    bool bad = false;
    std::size_t at = 0;
    auto number = [&](unsigned& value) {
        const std::size_t start = at;
        value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        return at > start;
    };
    while (at < text.size() && !bad) {
        unsigned first = 0, last = 0, width = defaultWidth == 0 ? 0 : 2;
        if (!number(first)) bad = true;
        last = first;
        if (!bad && at < text.size() && text[at] == '-') {
            ++at;
            if (!number(last)) bad = true;
        }
        if (!bad && defaultWidth == 0) {
            if (at >= text.size() || text[at] != ':') bad = true;
            ++at;
            if (!bad && !number(width)) bad = true;
        }
        if (!bad && (last < first || last >= 128 || width == 0 || width > 4)) bad = true;
        for (unsigned reg = first; !bad && reg <= last; ++reg) {
            if (seen[reg]) bad = true;
            seen[reg] = true;
            table[reg] = width;
        }
        if (at < text.size() && text[at] == ' ') ++at;
    }
    for (unsigned reg = 0; reg < 128; ++reg)
        if (!seen[reg]) {
            if (defaultWidth == 0) bad = true;
            table[reg] = defaultWidth;
        }
    if (bad) table.fill(0);
    return table;
}

const WidthTable& Widths(int protocol, bool write) {
    static const WidthTable read1 = ParseWidths(kReadBytes1, 0);
    static const WidthTable write1 = ParseWidths(kWriteBytes1, 0);
    static const WidthTable read2 = ParseWidths(kReadTwoWords2, 1);
    static const WidthTable write2 = ParseWidths(kWriteTwoWords2, 1);
    if (protocol == 2) return write ? write2 : read2;
    return write ? write1 : read1;
}

constexpr unsigned kRegChannelWord = 11;
constexpr unsigned kRegSingleChannel = 27;
constexpr unsigned kRegModuleIdent = 39;

std::string Num(unsigned value) {
    return std::to_string(value);
}

} // namespace

unsigned RegisterReadWidth(int protocol, unsigned reg) {
    return reg < 128 ? Widths(protocol, false)[reg] : 0;
}

unsigned RegisterWriteWidth(int protocol, unsigned reg, bool wideChannelWords) {
    if (reg >= 128) return 0;
    if (protocol == 2 && wideChannelWords && (reg == kRegChannelWord || reg == kRegSingleChannel)) return 2;
    return Widths(protocol, true)[reg];
}

SimBox::SimBox(BoxConfig config) : m_config(std::move(config)) {
    m_path = m_config.path.empty() ? MakeInterfacePath(m_config.kind, m_config.instance) : m_config.path;
    m_registers = m_config.registers;
    m_config.eeprom.resize(8192, 0xFF);
    m_registerModel = std::make_unique<RegisterModel>();
    m_stream = std::make_unique<SimStream>(*this);
}

SimBox::~SimBox() = default;

int SimBox::Protocol() const {
    std::lock_guard lock(m_mutex);
    return ProtocolOf(m_config.firmware);
}

void SimBox::Remove(std::uint32_t error) {
    bool wasPresent = false;
    {
        std::lock_guard lock(m_mutex);
        wasPresent = m_present;
        m_present = false;
        m_removeError = error;
        m_stream->RemovedLocked();
    }
    // The system tells the interface's removal once, to the windows registered for its class.
    if (wasPresent) PostDeviceChange(kDbtRemoveComplete, kUsbClassGuid);
}

void SimBox::Attach() {
    bool arrived = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_present) {
            m_present = true;
            ++m_attachGeneration;
            arrived = true;
        }
    }
    if (arrived) PostDeviceChange(kDbtArrival, kUsbClassGuid);
}

bool SimBox::Present() const {
    std::lock_guard lock(m_mutex);
    return m_present;
}

int SimBox::OpenHandles() const {
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

std::uint32_t SimBox::Reg(unsigned reg) const {
    std::lock_guard lock(m_mutex);
    return reg < 128 ? m_registers[reg] : 0;
}

void SimBox::SetReg(unsigned reg, std::uint32_t value) {
    std::lock_guard lock(m_mutex);
    if (reg < 128) m_registers[reg] = value;
}

std::uint8_t SimBox::Eeprom(unsigned address) const {
    std::lock_guard lock(m_mutex);
    return m_config.eeprom[address % m_config.eeprom.size()];
}

void SimBox::SetEeprom(unsigned address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_config.eeprom[(address + i) % m_config.eeprom.size()] = bytes[i];
}

void SimBox::SetFirmware(std::array<std::uint8_t, 3> bytes) {
    std::lock_guard lock(m_mutex);
    m_config.firmware = bytes;
}

void SimBox::SetHighSpeed(bool high) {
    std::lock_guard lock(m_mutex);
    m_config.highSpeed = high;
}

void SimBox::SetRegisterModel(std::unique_ptr<RegisterModel> model) {
    std::lock_guard lock(m_mutex);
    m_registerModel = model ? std::move(model) : std::make_unique<RegisterModel>();
}

std::uint32_t SimBox::SoftwareRegister(unsigned n) const {
    std::lock_guard lock(m_mutex);
    return m_softwareRegisters[n % m_softwareRegisters.size()];
}

void SimBox::SetSoftwareRegister(unsigned n, std::uint32_t value) {
    std::lock_guard lock(m_mutex);
    m_softwareRegisters[n % m_softwareRegisters.size()] = value;
}

void SimBox::SetSoftwareRegisterReadOnly(unsigned n, bool readOnly) {
    std::lock_guard lock(m_mutex);
    m_softwareReadOnly[n % m_softwareReadOnly.size()] = readOnly;
}

bool SimBox::DeviceLocked() const {
    std::lock_guard lock(m_mutex);
    return m_lockOwner != 0;
}

bool SimBox::WideChannelWords() const {
    const std::uint32_t module = m_config.registers[kRegModuleIdent];
    return module == 16 || module == 17;
}

std::uint32_t SimBox::LastVector() const {
    std::lock_guard lock(m_mutex);
    return m_lastVector;
}

std::array<std::uint16_t, 2> SimBox::TransferSizes() const {
    std::lock_guard lock(m_mutex);
    return m_transferSizes;
}

void SimBox::PushData(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    if (m_dataHead > 0 && m_dataHead == m_data.size()) {
        m_data.clear();
        m_dataHead = 0;
    }
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
}

std::size_t SimBox::DataWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_data.size() - m_dataHead;
}

SimBox::DataFifoState SimBox::DataFifo() const {
    std::lock_guard lock(m_mutex);
    return m_dataFifo;
}

int SimBox::EndPointFifoResets() const {
    std::lock_guard lock(m_mutex);
    return m_endPointResets;
}

void SimBox::FailControlCode(std::uint32_t code, std::uint32_t error, int count) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back({code, error, count});
}

void SimBox::FailVendorCommands(int count, std::uint32_t error) {
    FailControlCode(kIoVendorCommand, error, count);
}

void SimBox::FailBulkReads(int count, std::uint32_t error) {
    FailControlCode(kIoBulkRead, error, count);
}

void SimBox::SetEepromDiffer(int mode) {
    std::lock_guard lock(m_mutex);
    m_eepromDiffer = mode > 0 ? 2 * mode : mode;
    m_eepromReplies = 0;
}

void SimBox::SetLockGranted(bool granted) {
    std::lock_guard lock(m_mutex);
    m_lockGranted = granted;
}

void SimBox::ReplaceReplies(int count, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_replacedReplies = std::max(count, 0);
    m_replacement = std::move(bytes);
}

void SimBox::SetRequestHook(std::function<void(std::uint32_t code)> hook) {
    std::lock_guard lock(m_mutex);
    m_requestHook =
        hook ? std::make_shared<const std::function<void(std::uint32_t)>>(std::move(hook)) : nullptr;
}

void SimBox::RunRequestHook(std::uint32_t code) {
    std::shared_ptr<const std::function<void(std::uint32_t)>> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_requestHook;
    }
    if (hook) (*hook)(code);
}

std::vector<std::string> SimBox::FramingFaults() const {
    std::lock_guard lock(m_mutex);
    return m_framingFaults;
}

void SimBox::ClearFramingFaults() {
    std::lock_guard lock(m_mutex);
    m_framingFaults.clear();
}

void SimBox::FramingFaultLocked(std::string line) {
    m_framingFaults.push_back(std::move(line));
}

void SimBox::SetRegisterReadFailure(unsigned reg, bool fail) {
    std::lock_guard lock(m_mutex);
    if (reg < 128) m_registerReadFails[reg] = fail;
}

bool SimBox::RegisterReadFails(unsigned reg) const {
    return reg < 128 && m_registerReadFails[reg];
}

void SimBox::SetInputLines(unsigned group, std::uint32_t lines) {
    std::lock_guard lock(m_mutex);
    if (group < m_inputLines.size()) m_inputLines[group] = lines;
}

std::uint32_t SimBox::InputLinesLocked(unsigned group) const {
    return group < m_inputLines.size() ? m_inputLines[group] : 0;
}

std::vector<Traffic> SimBox::TrafficLog() const {
    std::lock_guard lock(m_mutex);
    return m_traffic;
}

std::vector<std::vector<std::uint8_t>> SimBox::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::pair<unsigned, std::uint32_t>> SimBox::RegisterWrites() const {
    std::lock_guard lock(m_mutex);
    return m_registerWrites;
}

void SimBox::ClearTraffic() {
    std::lock_guard lock(m_mutex);
    m_traffic.clear();
    m_commands.clear();
    m_registerWrites.clear();
}

bool SimBox::MatchesName(const std::u16string& name) const {
    std::lock_guard lock(m_mutex);
    return SameName(name, m_path) ||
           (!m_config.fallbackName.empty() && SameName(name, m_config.fallbackName));
}

bool SimBox::CanOpen(const std::u16string& name, std::uint64_t& attachGeneration, std::uint32_t& error) {
    std::lock_guard lock(m_mutex);
    const bool byPath = SameName(name, m_path);
    if (!m_present || (byPath && !m_config.pathOpens)) {
        error = plat::kErrFileNotFound;
        return false;
    }
    attachGeneration = m_attachGeneration;
    return true;
}

void SimBox::HandleOpened() {
    std::lock_guard lock(m_mutex);
    ++m_openHandles;
}

void SimBox::HandleClosed(std::uintptr_t owner) {
    std::lock_guard lock(m_mutex);
    --m_openHandles;
    if (m_lockOwner == owner) m_lockOwner = 0; // a closed handle holds no lock
}

bool SimBox::Control(std::uint64_t attachGeneration, std::uintptr_t owner, const Request& request,
                     std::uint32_t& error) {
    RunRequestHook(request.code);
    std::lock_guard lock(m_mutex);
    Traffic log;
    log.code = request.code;
    if (request.in && request.inSize) log.input.assign(request.in, request.in + request.inSize);
    log.outSize = request.outSize;
    if (request.code == kIoBulkWrite && request.out && request.outSize)
        log.output.assign(request.out, request.out + request.outSize);

    const bool ok =
        !RefusedLocked(attachGeneration, request.code, error) && ControlLocked(owner, request, error);
    if (!ok && request.returned) *request.returned = 0;
    log.ok = ok;
    log.error = ok ? 0 : error;
    if (ok && request.code != kIoBulkWrite && request.out && request.returned && *request.returned)
        log.output.assign(request.out, request.out + std::min(*request.returned, request.outSize));
    if (request.code == kIoDataLevel && m_stream->CountsDataTrafficLocked())
        m_stream->CountLevelLocked(ok);
    else
        m_traffic.push_back(std::move(log));
    return ok;
}

bool SimBox::RefusedLocked(std::uint64_t attachGeneration, std::uint32_t code, std::uint32_t& error) {
    if (!m_present || attachGeneration != m_attachGeneration) {
        error = m_present ? plat::kErrDeviceNotConnected : m_removeError;
        return true;
    }
    auto fault = std::find_if(m_faults.begin(), m_faults.end(),
                              [&](const Fault& f) { return f.code == code && f.count > 0; });
    if (fault == m_faults.end()) return false;
    --fault->count;
    error = fault->error;
    return true;
}

bool SimBox::ControlLocked(std::uintptr_t owner, const Request& r, std::uint32_t& error) {
    std::uint32_t returned = 0;
    auto needIn = [&](std::uint32_t n) {
        if (r.inSize < n || !r.in) {
            error = plat::kErrInvalidParameter;
            return false;
        }
        return true;
    };
    auto needOut = [&](std::uint32_t n) {
        if (r.outSize < n || !r.out) {
            error = plat::kErrInsufficientBuffer;
            return false;
        }
        return true;
    };
    auto refuse = [&] {
        error = m_config.unsupportedError;
        return false;
    };
    const std::uint32_t driverVersion = std::uint32_t{m_config.driverMajor} << 16 |
                                        std::uint32_t{m_config.driverMinor & 0xFFu} << 8 |
                                        (m_config.driverBuild & 0xFFu);

    switch (r.code) {
    case kIoResetPipe:
    case kIoAbortPipe: {
        if (!needIn(4)) return false;
        const auto pipe = Dword(r.in);
        if (pipe != 0 && pipe != 1 && pipe != 3) {
            error = plat::kErrInvalidParameter;
            return false;
        }
        if (pipe == 1 && r.code == kIoAbortPipe) m_pipe1.clear();
        break;
    }
    case kIoVendorCommand: {
        if (driverVersion < kVendorPathDriver) return refuse();
        if (!needIn(1)) return false;
        m_commands.emplace_back(r.in, r.in + r.inSize);
        const auto reply = ProcessCommand(r.in, r.inSize);
        returned = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), r.outSize));
        if (returned) std::memcpy(r.out, reply.data(), returned);
        break;
    }
    case kIoBulkRead: {
        if (!needIn(4)) return false;
        if (Dword(r.in) != 1) {
            error = plat::kErrInvalidParameter;
            return false;
        }
        returned = static_cast<std::uint32_t>(std::min<std::size_t>(m_pipe1.size(), r.outSize));
        if (returned) {
            std::memcpy(r.out, m_pipe1.data(), returned);
            m_pipe1.erase(m_pipe1.begin(), m_pipe1.begin() + returned);
        }
        break;
    }
    case kIoBulkWrite: {
        if (!needIn(4)) return false;
        if (Dword(r.in) != 0) {
            error = plat::kErrInvalidParameter;
            return false;
        }
        if (r.outSize && !r.out) {
            error = plat::kErrInvalidParameter;
            return false;
        }
        if (r.outSize) {
            m_commands.emplace_back(r.out, r.out + r.outSize);
            const auto reply = ProcessCommand(r.out, r.outSize);
            m_pipe1.insert(m_pipe1.end(), reply.begin(), reply.end());
        }
        returned = r.outSize;
        break;
    }
    case kIoDriverVersion:
        if (!m_config.driverVersionAnswers) return refuse();
        if (!needOut(6)) return false;
        for (int i = 0; i < 3; ++i) {
            const std::uint16_t w = i == 0   ? m_config.driverMajor
                                    : i == 1 ? m_config.driverMinor
                                             : m_config.driverBuild;
            r.out[2 * i] = static_cast<std::uint8_t>(w);
            r.out[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
        }
        returned = 6;
        break;
    case kIoDataFifoInit:
        if (!needIn(4)) return false;
        m_dataFifo.initialised = true;
        m_dataFifo.size = Dword(r.in);
        break;
    case kIoDataFifoRelease:
        m_dataFifo.initialised = false;
        m_dataFifo.started = false;
        break;
    case kIoDataLevel: {
        if (!needOut(4)) return false;
        m_stream->PollLocked(true);
        PutDword(r.out, m_stream->LevelWordLocked(m_data.size() - m_dataHead));
        returned = 4;
        break;
    }
    case kIoDataFifoOption:
        if (!needIn(4)) return false;
        m_dataFifo.option = Dword(r.in);
        break;
    case kIoDataFifoStart:
        m_dataFifo.started = true;
        break;
    case kIoDataFifoStop:
        m_dataFifo.started = false;
        break;
    case kIoDataBlockSize:
        if (!needIn(4)) return false;
        m_dataFifo.blockSize = Dword(r.in);
        break;
    case kIoDataFifoReset:
        ++m_dataFifo.resets;
        m_data.clear();
        m_dataHead = 0;
        break;
    case kIoBurstLength:
        if (!needIn(4)) return false;
        m_dataFifo.burstLength = Dword(r.in);
        break;
    case kIoDeviceLock: {
        if (!needIn(4) || !needOut(4)) return false;
        const auto word = Dword(r.in);
        std::uint32_t reply = 0;
        if (word == 0x80000000u) {
            const bool granted = m_lockGranted && (m_lockOwner == 0 || m_lockOwner == owner);
            reply = granted ? 0 : 1;
            if (granted) m_lockOwner = owner;
        } else if (word == 0x40000000u) {
            if (m_lockOwner == owner)
                m_lockOwner = 0;
            else if (m_lockOwner != 0)
                reply = 1; // held by another handle: it stays locked
        } else if (word == 0x20000000u) {
            reply = m_lockOwner != 0 ? 1 : 0;
        } else {
            error = plat::kErrInvalidParameter;
            return false;
        }
        PutDword(r.out, reply);
        returned = 4;
        break;
    }
    case kIoExtensionProbe:
        if (!m_config.kernelExtension) return refuse();
        if (!needIn(4) || !needOut(4)) return false;
        PutDword(r.out, Dword(r.in) == 3 ? static_cast<std::uint32_t>(m_config.instance) : 1u);
        returned = 4;
        break;
    case kIoInterfaceVersion:
        if (!m_config.interfaceVersionAnswers) return refuse();
        if (!needOut(4)) return false;
        PutDword(r.out, m_config.interfaceVersion);
        returned = 4;
        break;
    case kIoCommandVector:
        if (!needIn(4)) return false;
        m_lastVector = Dword(r.in);
        m_vectorInput.clear();
        m_vectorOutput.clear();
        break;
    default:
        return refuse();
    }
    if (r.returned) *r.returned = returned;
    return true;
}

std::uint8_t SimBox::EepromReplyLocked(unsigned address) {
    std::uint8_t value = m_config.eeprom[address % m_config.eeprom.size()];
    if (m_eepromDiffer != 0) {
        if (m_eepromReplies++ % 2 == 1) value = static_cast<std::uint8_t>(~value);
        if (m_eepromDiffer > 0) --m_eepromDiffer;
    }
    return value;
}

std::vector<std::uint8_t> SimBox::ProcessCommand(const std::uint8_t* b, std::uint32_t n) {
    std::vector<std::uint8_t> reply;
    if (n == 0) return reply;
    const int protocol = ProtocolOf(m_config.firmware);
    switch (b[0]) {
    case 0xFF:
        reply.push_back(m_config.highSpeed ? 0x80 : 0x00);
        break;
    case 0x10:
        reply.assign(m_config.firmware.begin(), m_config.firmware.end());
        break;
    case 0x90:
        ++m_endPointResets;
        break;
    case 0x56:
        if (n >= 3) reply.push_back(EepromReplyLocked(unsigned{b[1]} << 8 | b[2]));
        break;
    case 0x20: // register read: $20, register, size
        reply = RegisterReadLocked(b, n, protocol);
        break;
    case 0x25: // register write: $25, register, size, value bytes
        RegisterWriteLocked(b, n, protocol);
        break;
    case 0x70: // transfer sizes: IN high, low, OUT high, low, 1
        if (n >= 5) {
            m_transferSizes[0] = static_cast<std::uint16_t>(b[1] << 8 | b[2]);
            m_transferSizes[1] = static_cast<std::uint16_t>(b[3] << 8 | b[4]);
        }
        break;
    case 0xF1: // controller register read
        if (n >= 3) reply.push_back(m_config.fx2Registers[b[2]]);
        break;
    case 0x06: // dword block write: $06 $05 count high, count low, dwords
        if (n >= 4 && b[1] == 0x05) {
            const unsigned count = unsigned{b[2]} << 8 | b[3];
            for (unsigned i = 0; i < count && 4 + 4 * i + 4 <= n; ++i)
                m_vectorInput.push_back(Dword(b + 4 + 4 * i));
        }
        break;
    case 0x07: { // dword block read: $07 $05 count high, count low
        if (n < 4 || b[1] != 0x05) break;
        if (m_vectorOutput.empty() && !m_vectorInput.empty()) {
            // The software-register protocol answers once its arguments are complete.
            const unsigned r = m_vectorInput[0] % static_cast<unsigned>(m_softwareRegisters.size());
            if (m_lastVector == 0x42) {
                m_vectorOutput.push_back(m_softwareRegisters[r]);
            } else if (m_lastVector == 0x43 && m_vectorInput.size() >= 2) {
                if (m_softwareReadOnly[r]) {
                    m_vectorOutput.push_back(1);
                } else {
                    m_softwareRegisters[r] = m_vectorInput[1];
                    m_vectorOutput.push_back(0);
                }
            }
            m_vectorInput.clear();
        }
        const unsigned count = unsigned{b[2]} << 8 | b[3];
        for (unsigned i = 0; i < count; ++i) {
            std::uint32_t v = 0;
            if (!m_vectorOutput.empty()) {
                v = m_vectorOutput.front();
                m_vectorOutput.erase(m_vectorOutput.begin());
            }
            for (int k = 0; k < 4; ++k)
                reply.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
        break;
    }
    case 0x02: // command vector by pipe: $02 $01 vector|$80
        if (n >= 3 && b[1] == 0x01) {
            m_lastVector = b[2] & 0x7Fu;
            m_vectorInput.clear();
            m_vectorOutput.clear();
        }
        break;
    default:
        break;
    }
    if (!reply.empty() && m_replacedReplies > 0) {
        --m_replacedReplies;
        reply = m_replacement;
    }
    return reply;
}

std::vector<std::uint8_t> SimBox::RegisterReadLocked(const std::uint8_t* b, std::uint32_t n, int protocol) {
    std::vector<std::uint8_t> reply;
    if (n != 3) FramingFaultLocked("register read of " + Num(n) + " command bytes");
    if (n < 3) return reply;
    const unsigned reg = b[1];
    const unsigned width = RegisterReadWidth(protocol, reg);
    if (width == 0) {
        FramingFaultLocked("register read of register " + Num(reg));
        return reply;
    }
    if (b[2] != width)
        FramingFaultLocked("register " + Num(reg) + " read with size " + Num(b[2]) + ", protocol " +
                           Num(static_cast<unsigned>(protocol)) + " takes " + Num(width));
    std::uint32_t value = m_registerModel->Read(*this, reg);
    if (protocol == 2) {
        if (RegisterReadFails(reg)) value |= 0x80000000u;
        reply.resize(4);
        PutDword(reply.data(), value);
    } else {
        // The register's own width, whatever was asked.
        for (unsigned i = 0; i < width; ++i)
            reply.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return reply;
}

void SimBox::RegisterWriteLocked(const std::uint8_t* b, std::uint32_t n, int protocol) {
    if (n < 3) {
        FramingFaultLocked("register write of " + Num(n) + " command bytes");
        return;
    }
    const unsigned reg = b[1];
    const unsigned width = RegisterWriteWidth(protocol, reg, WideChannelWords());
    if (width == 0) {
        FramingFaultLocked("register write of register " + Num(reg));
        return;
    }
    if (b[2] != width)
        FramingFaultLocked("register " + Num(reg) + " written with size " + Num(b[2]) + ", protocol " +
                           Num(static_cast<unsigned>(protocol)) + " takes " + Num(width));
    const std::uint32_t expectedLength = protocol == 2 ? 7 : 3 + width;
    if (n != expectedLength)
        FramingFaultLocked("register " + Num(reg) + " written with " + Num(n) + " command bytes, protocol " +
                           Num(static_cast<unsigned>(protocol)) + " takes " + Num(expectedLength));
    std::uint32_t value = 0;
    if (protocol == 2) {
        if (n < 7) return;
        // The low word first, each word high byte first; a one-word register takes the low word.
        value = std::uint32_t{b[4]} | std::uint32_t{b[3]} << 8 | std::uint32_t{b[6]} << 16 |
                std::uint32_t{b[5]} << 24;
        if (width == 1) value &= 0xFFFFu;
    } else {
        for (unsigned i = 0; i < width && 3 + i < n; ++i)
            value |= std::uint32_t{b[3 + i]} << (8 * i);
    }
    m_registerModel->Write(*this, reg, value);
    m_registerWrites.emplace_back(reg, value);
    m_stream->RegisterWrittenLocked(reg, value);
}

bool SimBox::Read(std::uint64_t attachGeneration, std::uint8_t* buffer, std::uint32_t size,
                  std::uint32_t& returned, std::uint32_t& error) {
    RunRequestHook(0);
    std::lock_guard lock(m_mutex);
    Traffic log;
    log.outSize = size;
    returned = 0;
    const bool ok = !RefusedLocked(attachGeneration, 0, error);
    if (ok) {
        m_stream->PollLocked(false);
        const auto n = m_stream->ReadLimitLocked(
            static_cast<std::uint32_t>(std::min<std::size_t>(m_data.size() - m_dataHead, size)));
        if (n) std::memcpy(buffer, m_data.data() + m_dataHead, n);
        m_dataHead += n;
        returned = m_stream->ReadCountLocked(n);
    }
    log.ok = ok;
    log.error = ok ? 0 : error;
    if (m_stream->CountsDataTrafficLocked())
        m_stream->CountReadLocked(ok, returned & 0x0FFFFFFFu);
    else
        m_traffic.push_back(std::move(log));
    return ok;
}

} // namespace sim
