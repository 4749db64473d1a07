// The set-up and end of tests that run measurements: a fresh simulated machine with the driver's
// measurement state as at library load, and everything put back afterwards.
#pragma once

#include "GpiTestSupport.h"
#include "gpi/MeasState.h"
#include "gpi/Settings.h"
#include "hardware/HardwareFixture.h"
#include "hardware/Vantrel_Level1.h"

#include <gtest/gtest.h>

namespace gpitest {

inline void BeginMeasurementTest() {
    sim::Reset(); // the simulated desktop with it
    ResetDeviceLayerForTests();
    ResetBoardTables();
    ASSERT_TRUE(plat::BindSetupApi());
    SetKernelBufferSettleTimeForTests(0);
    ResetGpiState();
    WriteSettingsDefaults();
    BoardConfigured.fill(0);
    RateWarned.fill(0);
    OutputState = {};
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        gpi::ForgetVirtualSingleGroups(b);
}

// Ends whatever a test left running, before the rings and boards go (a box the test removed
// gives ERR_NOT_OPEN: not examined).
inline void StopEveryAcquisition() {
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        if (BoardOf(b).cMeasProcessor) (void)StopAcquisition(b);
}

inline void EndMeasurementTest() {
    SetKernelBufferSettleTimeForTests(450);
    ResetBoardTables();
    ResetDeviceLayerForTests();
    sim::Reset();
    ResetGpiState();
}

} // namespace gpitest
