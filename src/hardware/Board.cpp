#include "hardware/Board.h"

#include "device/ADAPTER_USB.h"
#include "device/Registers.h"

// The device layer's width rule knows the converter by its ident in the card description.
static_assert(ADC_ADAS3022 == kAdConverterAdas3022);

std::array<TBoard, kBoardSlots> Boards{};

namespace {

// Destroyed before the table (defined after it in this unit): at process exit it lets go of the
// acquisition objects first, so the table's destructor joins no thread.
struct TAcquisitionsAtExit {
    ~TAcquisitionsAtExit() { LeaveAcquisitionsAtProcessExit(); }
} g_acquisitionsAtExit;

} // namespace

void LeaveAcquisitionsAtProcessExit() noexcept {
    if (!ProcessExiting()) return;
    // Deliberately not destroyed (see the header).
    for (TBoard& board : Boards)
        static_cast<void>(board.cMeasProcessor.release());
}
