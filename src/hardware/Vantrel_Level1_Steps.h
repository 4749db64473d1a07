// The steps of the board-level procedures that more than one of their units uses: the board
// open and identification (Vantrel_Level1.cpp), the measurement preparation
// (Vantrel_Level1_Prepare.cpp) and its start and stop (Vantrel_Level1_StartStop.cpp). Not for
// other units: they use Vantrel_Level1.h.
#pragma once

#include "device/BoardSlots.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"

#include <cstdint>

namespace level1 {

// Module ident of the counter module.
inline constexpr std::uint32_t kCounterModulIdent = 9;
// From this FPGA revision on the box takes the wider transfer limits.
inline constexpr std::uint32_t kTransferLimitRevision = 0x080519;
// Values of the acquisition mode (register 15) and the run control (register 16).
inline constexpr std::uint32_t kRunAnalog = 1;
inline constexpr std::uint32_t kRunWithDigital = 9;
inline constexpr std::uint32_t kRunStop = 3;
inline constexpr std::uint32_t kRunIdle = 1;

inline bool ValidIndex(std::int32_t Board) {
    return Board >= 0 && Board < kBoardSlots;
}

// Stops the board's acquisition thread and frees it (its destructor joins the thread).
inline void FreeMeasurementProcessor(TBoard& board) {
    if (!board.cMeasProcessor) return;
    board.cMeasProcessor->Stop();
    board.cMeasProcessor.reset();
}

inline std::uint32_t ListCount(std::int32_t size) {
    return size > 0 ? static_cast<std::uint32_t>(size) : 0u;
}

inline std::int32_t TTLScanLength(const TBoard& board) {
    const TDigitalIOHandler* handler = board.cDigitalIOHandler.get();
    return handler != nullptr ? handler->GetTTLScanListLength() : 0;
}

inline std::uint32_t SampleRateOf(const TBoard& board) {
    return board.nADSampleRate > 0 ? static_cast<std::uint32_t>(board.nADSampleRate) : 0u;
}

// Frees the rings a preparation made.
inline void DestroyRings(std::int32_t Board) {
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(Board)];
    if (fifos.ADFifo.Buffer != nullptr) FifoDestroy(&fifos.ADFifo);
    if (fifos.CTFifo.Buffer != nullptr) FifoDestroy(&fifos.CTFifo);
}

} // namespace level1
