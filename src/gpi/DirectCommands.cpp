#include "gpi/DirectCommands.h"

#include "hardware/AnalogOut.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/Vantrel_Level1.h"

#include <cmath>

namespace {

constexpr double kMaxVolts = 10.0;
constexpr double kCodesPerVolt = 3276.75; // 65535 codes over 20 V

bool ValidCard(std::int32_t lCardID) {
    return lCardID >= 0 && lCardID < kBoardSlots;
}

// Opens and selects the board, runs the write, and closes what it opened.
template <class Write> void OnOpenBoard(std::int32_t lCardID, Write write) noexcept {
    if (!ValidCard(lCardID)) return;
    try {
        if (OpenBoard(lCardID) != 1) return; // nothing opened: nothing to close
        try {
            // Selecting an open board cannot fail.
            (void)SelectBoard(lCardID);
            write();
        } catch (...) {
            // The close below still undoes the open.
        }
        CloseBoard(lCardID);
    } catch (...) {
        // Nothing may escape to the host.
    }
}

} // namespace

std::int32_t AnalogOutCodeOf(double dVoltage) {
    double v = dVoltage;
    if (v > kMaxVolts) v = kMaxVolts;
    if (v < -kMaxVolts) v = -kMaxVolts;
    return static_cast<std::int32_t>(std::nearbyint((v + kMaxVolts) * kCodesPerVolt));
}

extern "C" void SetAnalogOut(std::int32_t lCardID, std::int32_t lChannelNumber, double dVoltage) noexcept {
    if (!std::isfinite(dVoltage)) return;
    // The direct commands give the host no result.
    OnOpenBoard(lCardID, [&] { (void)WriteAnalogOut(lCardID, lChannelNumber, AnalogOutCodeOf(dVoltage)); });
}

extern "C" void SetDigitalOut(std::int32_t lCardID, std::int32_t lChannelNumber,
                              std::int32_t lLevel) noexcept {
    OnOpenBoard(lCardID, [&] {
        (void)DIO_WriteTTLChannel(lCardID, lChannelNumber, static_cast<std::uint32_t>(lLevel) & 1u);
    });
}

extern "C" void SetDigitalPort(std::int32_t lCardID, std::int32_t lPortNumber,
                               std::int32_t lPortValue) noexcept {
    OnOpenBoard(lCardID, [&] {
        (void)DIO_SetTTLPort(lCardID, lPortNumber, static_cast<std::uint32_t>(lPortValue) & 0xFFFFu);
    });
}

extern "C" void CTChannelReset(std::int32_t lCardID, std::int32_t lChannelNumber) noexcept {
    if (!ValidCard(lCardID)) return;
    try {
        (void)ResetCounterChannel(lCardID, lChannelNumber);
    } catch (...) {
        // Nothing may escape to the host.
    }
}
