// The connection of one board slot to its box: the counted open, the adapter information read at
// open, the box's command bytes (vendor commands), pipe requests, the device lock, the presence
// check and the command-vector protocol of the box's controller.
#pragma once

#include "device/ADAPTER.h"
#include "device/BoardSlots.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The boxes' interface class: the USB device setup class {36FC9E60-C465-11CF-8056-444553540000}.
inline constexpr plat::TGUID kBoxInterfaceClass{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Command bytes of the box.
inline constexpr std::uint8_t kCmdSpeedProbe = 0xFF;      // reply: 1 byte, bit 7 = high speed
inline constexpr std::uint8_t kCmdFirmwareVersion = 0x10; // reply: b0, b1, b2
inline constexpr std::uint8_t kCmdResetEndPoints = 0x90;  // reset the box's end-point FIFOs
inline constexpr std::uint8_t kCmdEepromRead = 0x56;      // address high, low; reply: 1 byte
inline constexpr std::uint8_t kCmdRegisterRead = 0x20;    // register, size
inline constexpr std::uint8_t kCmdRegisterWrite = 0x25;   // register, size, value bytes
inline constexpr std::uint8_t kCmdTransferSizes = 0x70;   // IN size high, low, OUT size high, low, 1
inline constexpr std::uint8_t kCmdFx2Register = 0xF1;     // address high, low; reply: 1 byte

// Capacity of the serial number text.
inline constexpr std::size_t kCardSerialLength = 20;

class TUSBAdapter final : public TAdapter {
public:
    TUSBAdapter();
    ~TUSBAdapter() override;

    // The counted open: a further open of an open adapter only counts. Otherwise finds the
    // nCardID-th device of kind nType and reads the adapter information; other threads see the
    // adapter open only once that is read. 0, or 6 when no device was found or a request of the
    // information read failed with an error that closes the adapter (nothing stays open then).
    [[nodiscard]] std::int32_t Open(std::uint32_t nCardID, std::int32_t nType);
    // Counts one open down; the last close closes the handle. Always 0.
    std::int32_t Close();

    // Driver and firmware versions, USB speed, protocol generation, kernel extension (run by Open).
    void ReadAdapterInfo();
    void CheckKernelExtension();

    // Sends nCmdLength command bytes from pContentBuffer and takes nReqLength reply bytes into it.
    // 0 success, -1 not open, -2 bad arguments, -99 transfer failed or a reply shorter than
    // asked. The reply area holds only reply bytes: what did not come reads as 0.
    [[nodiscard]] std::int32_t ExecuteVendorCommand(std::uint8_t* pContentBuffer, std::int32_t nCmdLength,
                                                    std::int32_t nReqLength);
    // The same, only on the open `generation` (OpenGeneration): -1 when the adapter has been
    // closed or opened again since, so a command framed for one open never reaches the next.
    [[nodiscard]] std::int32_t ExecuteVendorCommand(std::uint8_t* pContentBuffer, std::int32_t nCmdLength,
                                                    std::int32_t nReqLength, std::uint64_t generation);

    [[nodiscard]] AdapterResult BulkWrite(std::uint32_t nPipe, const void* pOutBuffer,
                                          std::uint32_t nOutBufferLength);
    // A failed read leaves the buffer zeroed.
    [[nodiscard]] AdapterResult BulkRead(std::uint32_t nPipe, void* pInBuffer, std::uint32_t nInBufferLength);
    [[nodiscard]] AdapterResult AbortPipe(std::uint32_t nPipe);
    [[nodiscard]] AdapterResult ResetPipe(std::uint32_t nPipe);
    [[nodiscard]] AdapterResult ResetEndPointFifos();

    // Opens the device path once more: True when the box is there; otherwise the adapter is closed.
    bool CheckAvailability();

    // A command on pipe 0 and its reply from pipe 1, as one exchange. `sent`: the command was
    // written. `result`: 0 when the whole reply came; 6 when the adapter was not open; the
    // failed request's error; 1460 for a reply shorter than asked (the reply zeroed then).
    struct TPipeExchange {
        bool sent = false;
        std::uint32_t received = 0;
        AdapterResult result = 0;
    };
    TPipeExchange PipeExchange(const void* command, std::uint32_t commandLength, void* reply,
                               std::uint32_t replyLength);

    // The kernel driver's device lock. Lock gives 5 when the lock was not granted.
    [[nodiscard]] AdapterResult Lock();
    [[nodiscard]] AdapterResult UnLock();
    bool IsLocked();

    // The controller-register and command-vector protocol (dword blocks on pipes 0 and 1).
    [[nodiscard]] AdapterResult ReadFX2Register(std::uint32_t nRegisterAddress,
                                                std::uint32_t& dwRegisterValue);
    [[nodiscard]] AdapterResult Write32(std::uint32_t dwData);
    [[nodiscard]] AdapterResult Write32Block(const std::uint32_t* pSourceBuffer, std::uint32_t dwLength);
    [[nodiscard]] AdapterResult Read32(std::uint32_t& pdwData);
    [[nodiscard]] AdapterResult Read32Block(std::uint32_t* pDestinationBuffer, std::uint32_t dwLength);
    [[nodiscard]] AdapterResult Command(std::uint32_t nVector);
    [[nodiscard]] AdapterResult SubCommand(std::uint32_t nVector, std::uint32_t nSubCommandVector);
    // One command-vector exchange: the vector (and sub-command), the out dwords, the in dwords.
    // 0; 5 busy; 6 no handle; 12 any other failure; 87 bad arguments.
    [[nodiscard]] AdapterResult OS_ProcessCommand(std::int32_t nInterruptVector,
                                                  std::int32_t nInterruptCommand,
                                                  const std::uint32_t* pOutBuffer,
                                                  std::uint32_t nOutBufferLength, std::uint32_t* pInBuffer,
                                                  std::uint32_t nInBufferLength);
    // The same exchange inside the kernel driver's device lock; 6 when the lock is not granted.
    [[nodiscard]] AdapterResult
    OS_ProcessVendorCommand_Class0(std::int32_t nInterruptVector, std::int32_t nInterruptCommand,
                                   const std::uint32_t* pOutBuffer, std::uint32_t nOutBufferLength,
                                   std::uint32_t* pInBuffer, std::uint32_t nInBufferLength);
    [[nodiscard]] AdapterResult ReadSoftwareRegister(std::uint32_t nRegisterNumber,
                                                     std::uint32_t& dwRegisterValue);
    [[nodiscard]] AdapterResult WriteSoftwareRegister(std::uint32_t nRegisterNumber,
                                                      std::uint32_t dwRegisterValue);
    [[nodiscard]] AdapterResult ClrBitSoftwareRegister(std::uint32_t nRegisterNumber, std::uint32_t nBit);
    [[nodiscard]] AdapterResult SetBitSoftwareRegister(std::uint32_t nRegisterNumber, std::uint32_t nBit);

    // Properties.
    std::int32_t Identifier() const { return m_nCardID.load(); }
    plat::Handle Handle() const { return m_pHandle.load(); }
    bool HighSpeed() const { return m_bHighSpeed.load(); }
    bool ExtendedKernel() const { return m_bKernelExtension.load(); }
    std::int32_t OpenHandles() const { return m_nHandleCounter.load(); }
    std::uint32_t DriverVersion() const { return m_dwDriverVersion.load(); }
    std::uint32_t DriverVersionK() const { return m_dwDriverVersionK.load(); }
    std::uint32_t DriverInterfaceV() const { return m_dwDriverInterfaceV.load(); }
    std::uint32_t FirmwareVersion() const { return m_dwFirmwareVersion.load(); }
    std::int32_t ProtocolVersion() const { return m_nUsbProtocolVersion.load(); }
    void SetProtocolVersion(std::int32_t version) { m_nUsbProtocolVersion.store(version); }
    std::int32_t AlteraIdentifier() const { return m_nAlteraIdentifier.load(); }
    void SetAlteraIdentifier(std::int32_t value) { m_nAlteraIdentifier.store(value); }
    std::u16string SerialNumber() const;
    void SetSerialNumber(std::u16string_view text);
    bool PrivatDataIsRead() const { return m_bPrivateDataFlag.load(); }
    void SetPrivatDataIsRead(bool read) { m_bPrivateDataFlag.store(read); }
    std::uint32_t LastCommand() const { return m_nLastCommand.load(); }
    bool Failure() const { return m_Failure.load(); }
    // The AD converter ident of the card description (set by the board's identification); it
    // chooses the width of the channel-word registers. 0 after the reset.
    std::uint8_t ADConverterIdent() const { return m_nADConverterIdent.load(); }
    void SetADConverterIdent(std::uint8_t ident) { m_nADConverterIdent.store(ident); }

protected:
    void ResetMembers() override;

private:
    [[nodiscard]] AdapterResult DeviceLockRequest(std::uint32_t word, std::uint32_t& reply);
    [[nodiscard]] AdapterResult PipeRequest(std::uint32_t code, std::uint32_t nPipe);

    // The operations inside an exchange (see TAdapter::TExchange).
    void ReadAdapterInfo(TExchange& exchange);
    std::int32_t VendorCommand(TExchange& exchange, std::uint8_t* buffer, std::uint32_t commandLength,
                               std::uint32_t replyLength);
    bool PipeWrite(TExchange& exchange, const void* data, std::uint32_t length);
    // The whole length read, or false with the buffer zeroed.
    bool PipeRead(TExchange& exchange, void* data, std::uint32_t length, std::uint32_t* received = nullptr);
    bool IsLocked(TExchange& exchange);
    [[nodiscard]] AdapterResult Write32Block(TExchange& exchange, const std::uint32_t* source,
                                             std::uint32_t length);
    [[nodiscard]] AdapterResult Read32Block(TExchange& exchange, std::uint32_t* destination,
                                            std::uint32_t length);
    [[nodiscard]] AdapterResult Command(TExchange& exchange, std::uint32_t nVector);
    [[nodiscard]] AdapterResult SubCommand(TExchange& exchange, std::uint32_t nVector,
                                           std::uint32_t nSubCommandVector);

    std::atomic<bool> m_bHighSpeed{false};
    std::atomic<bool> m_bKernelExtension{false};
    mutable std::mutex m_SerialCS;
    std::array<char16_t, kCardSerialLength> m_sCardSerial{};
    std::atomic<std::uint32_t> m_nLastCommand{0};
    std::atomic<bool> m_Failure{false};
    std::atomic<std::uint32_t> m_dwDriverVersion{0};
    std::atomic<std::uint32_t> m_dwDriverVersionK{0};
    std::atomic<std::uint32_t> m_dwDriverInterfaceV{0};
    std::atomic<std::uint32_t> m_dwFirmwareVersion{0};
    std::atomic<std::int32_t> m_nUsbProtocolVersion{1};
    std::atomic<std::int32_t> m_nAlteraIdentifier{0};
    std::atomic<bool> m_bPrivateDataFlag{false};
    std::atomic<std::uint8_t> m_nADConverterIdent{0};
};

// One adapter per board slot, by board index; empty until made.
extern std::array<std::unique_ptr<TUSBAdapter>, kBoardSlots> Adapters;

// The process is ending: set by the library's detach at process exit, after the system has ended
// every other thread, perhaps inside a request or a pass and holding locks nobody gives back. The
// library's static destructors that run after that detach then let go of the adapters and the
// boards' acquisition objects instead of destroying them: their destructors would wait for the
// handle guard or join a thread, and so wait for ever. The process's end releases their memory
// and handles.
void SetProcessExiting(bool exiting) noexcept;
bool ProcessExiting() noexcept;
// Lets go of every adapter of the table without destroying it, when the process is ending (what
// the table's own static destructor does then); nothing otherwise.
void LeaveAdaptersAtProcessExit() noexcept;

// Board in 0..15, its adapter made and open.
bool IsBoardOpen(std::int32_t Board);
// The adapter of a board that passed IsBoardOpen (its adapter exists).
inline TUSBAdapter& AdapterOf(std::int32_t Board) {
    return *Adapters[static_cast<std::size_t>(Board)];
}
// The prefix of a board's adapter trace lines: "[ADAPTER<board>] ".
std::u16string AdapterTag(std::int32_t Board);
