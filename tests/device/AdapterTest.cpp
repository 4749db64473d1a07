// The adapter base: device enumeration, fallback names, the I/O error policy.
#include "DeviceFixture.h"

namespace {

using EnumerationTest = DeviceTest;

TEST_F(EnumerationTest, BoxesArePositionedInEnumerationOrderWithAnEzUsbDeviceTakingAPlace) {
    auto first = sim::AddBox(Box(3, 0));
    auto other = sim::AddBox(Box(2, 1)); // another kind: not counted for kind 3
    auto ezUsb = sim::AddBox(Box(100, 2));
    auto second = sim::AddBox(Box(3, 3));

    struct Expect {
        std::shared_ptr<sim::SimBox> box;
        std::int32_t type;
    };
    const std::vector<Expect> expected{
        {first, kAdapterKindUsb2}, {ezUsb, kAdapterKindEzUsb}, {second, kAdapterKindUsb2}};
    for (std::size_t id = 0; id < expected.size(); ++id) {
        SCOPED_TRACE(id);
        TUSBAdapter adapter;
        ASSERT_EQ(adapter.Open(static_cast<std::uint32_t>(id), kAdapterKindUsb2), 0);
        EXPECT_EQ(adapter.DevicePath(), expected[id].box->Path());
        EXPECT_EQ(adapter.AdapterType(), expected[id].type);
        for (auto& box : {first, other, ezUsb, second})
            EXPECT_EQ(box->OpenHandles(), box == expected[id].box ? 1 : 0); // the others were closed again
    }
    TUSBAdapter beyond;
    EXPECT_EQ(beyond.Open(3, kAdapterKindUsb2), 6);
    EXPECT_FALSE(beyond.IsOpen());
}

TEST_F(EnumerationTest, AFailedSearchKeepsTheTypeAndLeavesTheLastRecognisedPath) {
    auto ezUsb = sim::AddBox(Box(100, 0));
    auto kind2 = sim::AddBox(Box(2, 1));
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    ASSERT_EQ(adapter.AdapterType(), kAdapterKindEzUsb);
    adapter.Close();

    EXPECT_EQ(adapter.Open(1, kAdapterKindUsb2), 6);
    EXPECT_EQ(adapter.AdapterType(), kAdapterKindEzUsb);
    EXPECT_EQ(adapter.DevicePath(), kind2->Path()); // recognised, never opened
    EXPECT_TRUE(kind2->TrafficLog().empty());
    EXPECT_EQ(ezUsb->OpenHandles(), 0);
}

TEST_F(EnumerationTest, FallbackNamesCarryTheMatchCountAndUnopenableDevicesAreNotCounted) {
    auto plain = sim::AddBox(Box(3, 0));
    auto noFallback = Box(3, 1);
    noFallback.pathOpens = false; // skipped, not counted
    sim::AddBox(noFallback);
    auto viaName = Box(3, 2);
    viaName.pathOpens = false;
    viaName.fallbackName = u"\\\\.\\VANTREL-1";
    auto named = sim::AddBox(viaName);

    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(1, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.DevicePath(), u"\\\\.\\VANTREL-1");
    EXPECT_EQ(named->OpenHandles(), 1);
    EXPECT_EQ(plain->OpenHandles(), 0);
}

TEST_F(EnumerationTest, Kind2FallsBackToItsOwnNameAndKind100HasNoFallback) {
    auto kind2Config = Box(2, 0);
    kind2Config.pathOpens = false;
    kind2Config.fallbackName = u"\\\\.\\SV4USB-0";
    auto kind2 = sim::AddBox(kind2Config);
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb), 0);
    EXPECT_EQ(adapter.DevicePath(), u"\\\\.\\SV4USB-0");
    adapter.Close();

    sim::Reset();
    auto ezConfig = Box(100, 0);
    ezConfig.pathOpens = false;
    ezConfig.fallbackName = u"\\\\.\\VANTREL-0";
    sim::AddBox(ezConfig);
    EXPECT_EQ(adapter.Open(0, kAdapterKindUsb2), 6);
}

TEST_F(EnumerationTest, UnreadableOrOverlongInterfacesAreSkipped) {
    // Longer than the device path can hold: skipped rather than cut short.
    sim::AddInterface(sim::MakeInterfacePath(3, 9) + std::u16string(300, u'x'), true);
    auto unreadable = sim::AddBox(Box(3, 1));
    auto good = sim::AddBox(Box(3, 2));
    sim::SetDetailSizeError(1, plat::kErrAccessDenied);

    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.DevicePath(), good->Path());
    EXPECT_EQ(unreadable->OpenHandles(), 0);
}

TEST_F(EnumerationTest, NoDeviceInformationSetFindsNothing) {
    sim::AddBox(Box());
    sim::SetClassDevsFails(true);
    TUSBAdapter adapter;
    EXPECT_EQ(adapter.CreateFileByGUID(kBoxInterfaceClass, 0, kAdapterKindUsb2), 6);
    EXPECT_EQ(adapter.Open(0, kAdapterKindUsb2), 6);
    EXPECT_EQ(adapter.AdapterType(), 0);
}

struct PolicyCase {
    std::uint32_t error;
    bool staysOpen;
};

class ErrorPolicyTest : public DeviceTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ErrorPolicyTest, AFailedRequestClosesUnlessItsErrorIsKept) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->FailControlCode(kdrv::kIoDriverVersion, GetParam().error, 1);

    std::array<std::uint8_t, 6> words{};
    std::uint32_t returned = 0;
    EXPECT_EQ(adapter.DeviceIoControl(kdrv::kIoDriverVersion, nullptr, 0, words.data(), 6, &returned), 0);
    EXPECT_EQ(plat::GetLastErrorCode(), GetParam().error); // kept for the caller
    EXPECT_EQ(adapter.IsOpen(), GetParam().staysOpen);
    EXPECT_EQ(box->OpenHandles(), GetParam().staysOpen ? 1 : 0);

    // A closed adapter refuses at once, without a request.
    box->ClearTraffic();
    const std::int32_t again =
        adapter.DeviceIoControl(kdrv::kIoDriverVersion, nullptr, 0, words.data(), 6, &returned);
    EXPECT_EQ(again != 0, GetParam().staysOpen);
    EXPECT_EQ(box->TrafficLog().size(), GetParam().staysOpen ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorPolicyTest,
                         ::testing::Values(PolicyCase{2, true}, PolicyCase{87, true}, PolicyCase{142, true},
                                           PolicyCase{170, true}, PolicyCase{31, false},
                                           PolicyCase{1167, false}, PolicyCase{5, false}));

using AdapterBaseTest = DeviceTest;

TEST_F(AdapterBaseTest, ReadFileFollowsTheSamePattern) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t read = 0;
    EXPECT_EQ(adapter.ReadFile(buffer.data(), 8, &read), 0); // not open
    EXPECT_TRUE(box->TrafficLog().empty());

    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->PushData({1, 2, 3});
    EXPECT_EQ(adapter.ReadFile(buffer.data(), 8, &read), -1);
    EXPECT_EQ(read, kdrv::kStatusValid | 3u);
    EXPECT_EQ(buffer[2], 3);

    box->FailControlCode(0, plat::kErrGenFailure, 1); // code 0: reads of the device file
    EXPECT_EQ(adapter.ReadFile(buffer.data(), 8, &read), 0);
    EXPECT_FALSE(adapter.IsOpen());
}

TEST_F(AdapterBaseTest, ACloseForAnEarlierOpenLeavesALaterOpenAlone) {
    sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    const std::uint64_t earlier = adapter.OpenGeneration();
    adapter.CloseHard();
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    ASSERT_NE(adapter.OpenGeneration(), earlier);

    adapter.CloseHardIfOpenedAs(earlier);
    EXPECT_TRUE(adapter.IsOpen());
    adapter.CloseHardIfOpenedAs(adapter.OpenGeneration());
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_EQ(adapter.Handle(), plat::kNoHandle);
}

} // namespace
