// The start and stop of a board's acquisition: the transfer sizes of the data endpoint, the
// transfer limits, the run mode and the control word, and the stop that undoes them.
#include "hardware/Vantrel_Level1.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1_Steps.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>

using level1::DestroyRings;
using level1::FreeMeasurementProcessor;
using level1::kCounterModulIdent;
using level1::kRunAnalog;
using level1::kRunIdle;
using level1::kRunStop;
using level1::kRunWithDigital;
using level1::kTransferLimitRevision;
using level1::SampleRateOf;
using level1::TTLScanLength;
using level1::ValidIndex;

BoardResult SetTransferSizes(std::int32_t Board, std::uint32_t InSize, std::uint32_t OutSize) {
    if (!ValidIndex(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    board.nXferInSize = InSize;
    board.nXferOutSize = IsBoardHighSpeed(Board) == 1 ? 256u : 32u;
    plat::DebugOutput(u"[USBPLANO] IN(" + plat::UDec(InSize) + u") OUT(" + plat::UDec(OutSize) + u")");
    const std::array<std::uint8_t, 6> command{
        0x70,
        static_cast<std::uint8_t>(InSize >> 8 & 0xFFu),
        static_cast<std::uint8_t>(InSize & 0xFFu),
        static_cast<std::uint8_t>(OutSize >> 8 & 0xFFu),
        static_cast<std::uint8_t>(OutSize & 0xFFu),
        1,
    };
    // The result is 0 whatever the transfer gives: BulkWriteBoard reports the failure and closes a
    // board that went away.
    (void)BulkWriteBoard(Board, 0, command.data(), static_cast<std::uint32_t>(command.size()));
    return 0;
}

namespace {

// The transfer sizes of the data endpoint for a frame of `frameBytes` bytes at `rate` frames a
// second.
struct TTransferPlan {
    std::uint32_t BlockSize = 0; // W
    std::uint32_t Packets = 0;   // Z: the smaller of the transfer and one packet
};

TTransferPlan PlanTransfers(std::uint32_t frameBytes, std::uint32_t rate, bool highSpeed) {
    const std::uint64_t B = frameBytes;
    const std::uint64_t P = highSpeed ? 512 : 64;
    const std::uint64_t T = std::uint64_t{rate} * B / (highSpeed ? 78125u : 14075u);
    const std::uint64_t F = T > 0 ? T * P : 2 * B;
    plat::DebugOutput(u"[USBPLANO] frame size = " + plat::UDec(F));
    std::uint64_t N = F / P;
    if (N % 2 == 1) ++N;
    std::uint64_t Y = N > 0 ? N * P : 4 * B;
    Y = std::max<std::uint64_t>(Y, 16);
    TTransferPlan plan;
    plan.BlockSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(Y / 4, 4096));
    plan.Packets = static_cast<std::uint32_t>(std::min(Y, P));
    return plan;
}

void WriteTransferLimits(std::int32_t Board, const TTransferPlan& plan) {
    const TBoard& board = BoardOf(Board);
    const std::uint32_t B = board.nBurstLen;
    if (AdapterOf(Board).ProtocolVersion() == 2) {
        const std::uint32_t H = plan.Packets / 2;
        const std::uint32_t L = board.dwAlteraRevision < kTransferLimitRevision ? 1024u
                                : board.bIsCounterModul                         ? 2000u
                                                                                : 4000u;
        SetTransferSizes(Board, H, H);
        // Register results of the start are not examined: its outcome is the thread's start and input.
        (void)WriteRegister(Board, kRegXferFlag, 2 * H - 2);
        (void)WriteRegister(Board, kRegLowerLimit, 2 * H);
        (void)WriteRegister(Board, kRegUpperLimit, L > B ? L - B : 0u);
        return;
    }
    std::uint64_t U = 4 * std::uint64_t{B};
    if (board.dwAlteraRevision >= kTransferLimitRevision) {
        if (U > 1000) U = 1000 - std::min<std::uint64_t>(B, 1000);
    } else if (U > 508) {
        U = 508 - std::min<std::uint64_t>(B, 508);
    }
    U = std::min(U, std::uint64_t{SampleRateOf(board)} * B);
    // Not examined, as above.
    (void)WriteRegister(Board, kRegLowerLimit, B);
    (void)WriteRegister(Board, kRegUpperLimit, static_cast<std::uint32_t>(U));
    SetTransferSizes(Board, plan.Packets, plan.Packets);
}

void StartAcquisition_SetupStandard(std::int32_t Board) {
    const TBoard& board = BoardOf(Board);
    // Not examined, as above.
    (void)Ep6FifoStart(Board);
    (void)WriteRegister(Board, kRegRunMode,
                        TTLScanLength(board) > 0 || board.nCTChannelListSize > 0 ? kRunWithDigital
                                                                                 : kRunAnalog);
}

// The speed field of a PCM4220 mode word for a rate.
std::uint32_t PCM4220SpeedField(std::int32_t rate) {
    if (rate <= 8000 || rate > 216000) return 0;
    if (rate <= 54000) return 0;
    if (rate <= 108000) return 1;
    return 2;
}

void StartAcquisition_SetupPCM4220(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    // Not examined, as above.
    (void)Ep6FifoStart(Board);
    const std::uint32_t enabled = ReadRegister(Board, kRegModuleMap);
    struct Converter {
        std::uint32_t reg;
        std::uint32_t& mode;
        std::uint32_t bit;
    };
    const std::array<Converter, 2> converters{{
        {kRegPCM4220Mode0, board.dwPCM4220Mode0, 1u},
        {kRegPCM4220Mode1, board.dwPCM4220Mode1, 2u},
    }};
    for (const Converter& c : converters) {
        std::uint32_t word = (c.mode & 0xFFFF4FFFu) | 0x4000u;
        (void)WriteRegister(Board, c.reg, word);
        c.mode = word;
        if ((enabled & c.bit) != 0) {
            word = (word & ~0x3000u) | PCM4220SpeedField(board.nADSampleRate) << 12 | 0x8000u;
            (void)WriteRegister(Board, c.reg, word);
            c.mode = word;
        }
    }
    if ((enabled & 3u) != 0) (void)WriteRegister(Board, kRegRunMode, kRunAnalog);
}

void WriteControlWord(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    std::uint32_t& trigger = TriggerBits[static_cast<std::size_t>(Board)];
    if (board.dwMasterSlave == 2) {
        // A slave takes its clock, and its start when it waits for one, from the master.
        trigger |= 0x2u;
        if ((trigger & 0x8u) != 0) trigger |= 0x400u;
    }
    if (board.dwModulIdent != kCounterModulIdent) board.dwMasterSlave &= 1u;
    // The bits are flags: the slave bit a trigger word may already hold is not added twice.
    std::uint32_t c = trigger;
    if ((trigger & 0x2u) == 0) c |= 0x1u;
    if (board.bDifferentialEnabled) c |= 0x100u;
    if (board.dwMasterSlave == 1)
        c |= 0x200u;
    else if (board.dwMasterSlave == 2)
        c |= 0x400u;
    const bool master = board.dwMasterSlave == 1;
    // Not examined, as above.
    (void)UpdateRegisterBits(Board, kRegTTLGroupSelect, 1u << 3, master);
    (void)UpdateRegisterBits(Board, kRegTTLDirections, 1u << 13, master);
    (void)WriteRegister(Board, kRegControl, c);
}

} // namespace

BoardResult StartAcquisition(std::int32_t Board) {
    if (!ValidIndex(Board) || !IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    if (board.nADChannelListSize == 0 && board.dwModulIdent != kCounterModulIdent) return ERR_ARGUMENT;
    // The start runs the frame of the last preparation, into its rings and kernel buffer. A board
    // not prepared since its last stop has none of them (the stop freed its thread, a board never
    // prepared has none, a thread whose set-up failed is unused): its box is not told to run.
    if (!board.cMeasProcessor || board.cMeasProcessor->State() == PS_UNUSED) return ERR_DEVICE;
    board.cMeasProcessor->DisableInput();

    const TTransferPlan plan =
        PlanTransfers(board.nBurstLen, SampleRateOf(board), AdapterOf(Board).HighSpeed());
    // Not examined: the start runs on, its outcome is the thread's.
    (void)SetAutoADEOCDelay(Board);
    (void)SetEp6BlockSize(Board, plan.BlockSize);
    WriteTransferLimits(Board, plan);
    if (board.bIsAudioModul)
        StartAcquisition_SetupPCM4220(Board);
    else
        StartAcquisition_SetupStandard(Board);
    WriteControlWord(Board);

    if (!board.cMeasProcessor) return ERR_DEVICE;
    // A box that did not take the start streams nothing: that is no started measurement.
    if (board.cMeasProcessor->Start() != 0) return ERR_DEVICE;
    return board.cMeasProcessor->EnableInput();
}

BoardResult StopAcquisition(std::int32_t Board) {
    if (!ValidIndex(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    // The thread ends before the rings it writes are freed; a board that went away still gets
    // both freed.
    FreeMeasurementProcessor(board);
    if (!IsBoardOpen(Board)) {
        DestroyRings(Board);
        return ERR_NOT_OPEN;
    }
    if (board.nADChannelListSize == 0 && board.dwModulIdent != kCounterModulIdent) {
        DestroyRings(Board);
        return ERR_ARGUMENT;
    }
    if (board.bIsAudioModul) {
        board.dwPCM4220Mode0 &= 0xFFFF0FFFu;
        // The stop undoes what it can: none of its results keeps the rest from running.
        (void)WriteRegister(Board, kRegPCM4220Mode0, board.dwPCM4220Mode0);
        board.dwPCM4220Mode1 &= 0xFFFF0FFFu;
        (void)WriteRegister(Board, kRegPCM4220Mode1, board.dwPCM4220Mode1);
    }
    (void)WriteRegister(Board, kRegRunControl, kRunStop);
    (void)WriteRegister(Board, kRegRunMode, 0);
    (void)Ep6FifoStop(Board);
    (void)WriteRegister(Board, kRegControl, 0);
    (void)Ep6FifoDeinit(Board);
    board.nADSampleRate = 0;
    board.bADSkipData = false; // the dummy channel itself goes at the next preparation
    DestroyRings(Board);
    (void)AbortBoardPipe(Board, 3);
    if (IsBoardOpen(Board)) (void)AdapterOf(Board).ResetEndPointFifos();
    (void)ResetBoardPipe(Board, 3);
    (void)WriteRegister(Board, kRegRunControl, kRunIdle);
    return 1;
}

BoardResult ResetChannelLists(std::int32_t Board) {
    if (!ValidIndex(Board) || !IsBoardOpen(Board)) return ERR_NOT_OPEN;
    // The lists are emptied whatever the stop gives (an empty AD list gives ERR_ARGUMENT).
    (void)StopAcquisition(Board);
    // The lists are emptied whatever the box takes; the result is 1.
    (void)WriteRegister(Board, kRegPacing, 0);
    (void)ResetADChannelLists(Board);
    (void)DIO_ClearTTLScanList(Board);
    return 1;
}
