// The adapter base: device enumeration, fallback names, the I/O error policy.
#include "DeviceFixture.h"

#include "device/Registers.h"

#include <string>
#include <tuple>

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

// Every error the policy names, and some it does not (which close).
const std::vector<PolicyCase> kPolicyTable{
    {2, true},  {87, true},  {142, true},  {170, true},  {1, false},    {5, false},
    {6, false}, {31, false}, {121, false}, {122, false}, {1117, false}, {1167, false},
};

INSTANTIATE_TEST_SUITE_P(Errors, ErrorPolicyTest, ::testing::ValuesIn(kPolicyTable));

// One refusal path: the request whose control code is refused, and the call that makes it,
// returning true when the call reports the failure as it should.
struct RefusalPath {
    const char* name;
    std::uint32_t code;
    bool (*call)(TUSBAdapter& adapter, std::uint32_t error);
};

const std::vector<RefusalPath> kRefusalPaths{
    {"vendor command", kdrv::kIoVendorCommand,
     [](TUSBAdapter& a, std::uint32_t) {
         std::array<std::uint8_t, 1> b{0xFF};
         return a.ExecuteVendorCommand(b.data(), 1, 1) == -99;
     }},
    {"register read", kdrv::kIoVendorCommand,
     [](TUSBAdapter&, std::uint32_t) {
         std::uint32_t v = 9;
         return ReadRegisterEx(0, 24, v) == ERR_DEVICE && v == 0;
     }},
    {"bulk write", kdrv::kIoBulkWrite,
     [](TUSBAdapter&, std::uint32_t) {
         const std::uint8_t b = 0x10;
         return BulkWriteBoard(0, 0, &b, 1) == ERR_DEVICE;
     }},
    {"bulk read", kdrv::kIoBulkRead,
     [](TUSBAdapter&, std::uint32_t) {
         std::array<std::uint8_t, 2> b{1, 1};
         return BulkReadBoard(0, 1, b.data(), 2) == ERR_DEVICE && b[0] == 0;
     }},
    {"pipe reset", kdrv::kIoResetPipe,
     [](TUSBAdapter&, std::uint32_t) { return ResetBoardPipe(0, 3) == ERR_USB_FAILED; }},
    {"data fifo", kdrv::kIoDataFifoInit,
     [](TUSBAdapter&, std::uint32_t) { return Ep6FifoInit(0, 200000) == ERR_USB_FAILED; }},
    {"lock", kdrv::kIoDeviceLock,
     [](TUSBAdapter& a, std::uint32_t e) { return a.Lock() == static_cast<AdapterResult>(e); }},
    {"lock query", kdrv::kIoDeviceLock, [](TUSBAdapter& a, std::uint32_t) { return !a.IsLocked(); }},
    {"extension probe", kdrv::kIoExtensionProbe,
     [](TUSBAdapter&, std::uint32_t) { return ProbeKernelExtension(0) == -1; }},
    {"command vector", kdrv::kIoCommandVector,
     [](TUSBAdapter& a, std::uint32_t e) { return a.Command(0x42) == static_cast<AdapterResult>(e); }},
    {"controller register", kdrv::kIoBulkRead,
     [](TUSBAdapter& a, std::uint32_t) {
         std::uint32_t v = 9;
         return a.ReadFX2Register(0x10, v) == 1460 && v == 0 && a.Failure();
     }},
    {"dword block", kdrv::kIoBulkWrite,
     [](TUSBAdapter& a, std::uint32_t) {
         std::uint32_t v = 9;
         return a.Read32Block(&v, 1) == 1460 && a.Failure();
     }},
    {"speed probe", kdrv::kIoBulkRead,
     [](TUSBAdapter&, std::uint32_t) { return IsBoardHighSpeed(0) == 0 && HighSpeedCache[0].load() == -1; }},
    {"command delay", kdrv::kIoBulkRead,
     [](TUSBAdapter&, std::uint32_t) {
         std::uint8_t b0 = 1, b1 = 1, b2 = 1;
         return MeasureCommandDelay(0, b0, b1, b2) == ERR_DEVICE && (b0 | b1 | b2) == 0;
     }},
};

class RefusalPathTest : public DeviceTest,
                        public ::testing::WithParamInterface<std::tuple<RefusalPath, PolicyCase>> {};

TEST_P(RefusalPathTest, EachPathReportsTheFailureAndClosesUnlessTheErrorIsKept) {
    const auto& [path, policy] = GetParam();
    auto box = sim::AddBox(Box());
    TUSBAdapter& adapter = OpenSlot(0, box);
    box->FailControlCode(path.code, policy.error, 6); // every try of a vendor command
    EXPECT_TRUE(path.call(adapter, policy.error)) << path.name;
    EXPECT_EQ(adapter.IsOpen(), policy.staysOpen) << path.name;
    EXPECT_EQ(box->OpenHandles(), policy.staysOpen ? 1 : 0) << path.name;
    EXPECT_EQ(plat::GetLastErrorCode(), policy.error) << path.name; // the request's error is kept
}

std::string RefusalName(const ::testing::TestParamInfo<std::tuple<RefusalPath, PolicyCase>>& info) {
    std::string name = std::get<0>(info.param).name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name + "_" + std::to_string(std::get<1>(info.param).error);
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusalPathTest,
                         ::testing::Combine(::testing::ValuesIn(kRefusalPaths),
                                            ::testing::ValuesIn(kPolicyTable)),
                         RefusalName);

struct OpenRefusal {
    const char* name;
    std::uint32_t code;
    int count;
};

class OpenRefusalTest : public DeviceTest,
                        public ::testing::WithParamInterface<std::tuple<OpenRefusal, PolicyCase>> {};

TEST_P(OpenRefusalTest, AnOpenWhoseInformationReadClosesTheAdapterFails) {
    const auto& [refusal, policy] = GetParam();
    auto box = sim::AddBox(Box());
    // A kept error fails every try; one that closes ends the open at its first request.
    box->FailControlCode(refusal.code, policy.error, policy.staysOpen ? refusal.count : 1);
    TUSBAdapter adapter;
    EXPECT_EQ(adapter.Open(0, kAdapterKindUsb2), policy.staysOpen ? 0 : 6) << refusal.name;
    EXPECT_EQ(adapter.IsOpen(), policy.staysOpen);
    EXPECT_EQ(box->OpenHandles(), policy.staysOpen ? 1 : 0);
    if (!policy.staysOpen) {
        EXPECT_EQ(adapter.Handle(), plat::kNoHandle);
        EXPECT_EQ(adapter.OpenHandles(), 0);
        EXPECT_EQ(adapter.DriverVersion(), 0u);
        EXPECT_EQ(adapter.ProtocolVersion(), 1);
        EXPECT_EQ(adapter.Open(0, kAdapterKindUsb2), 0); // the fault has passed
        EXPECT_EQ(adapter.ProtocolVersion(), 2);
    }
}

std::string OpenRefusalName(const ::testing::TestParamInfo<std::tuple<OpenRefusal, PolicyCase>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param).error);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OpenRefusalTest,
    ::testing::Combine(::testing::Values(OpenRefusal{"DriverVersion", kdrv::kIoDriverVersion, 1},
                                         OpenRefusal{"Interface", kdrv::kIoInterfaceVersion, 1},
                                         OpenRefusal{"VendorCommands", kdrv::kIoVendorCommand, 12},
                                         OpenRefusal{"Extension", kdrv::kIoExtensionProbe, 1}),
                       ::testing::ValuesIn(kPolicyTable)),
    OpenRefusalName);

using OpenWithoutExtension = DeviceTest;

TEST_F(OpenWithoutExtension, ADriverRefusingTheProbeWithError1GivesNoOpen) {
    sim::BoxConfig config;
    config.kernelExtension = false;
    config.unsupportedError = plat::kErrInvalidFunction;
    auto box = sim::AddBox(config);
    TUSBAdapter adapter;
    EXPECT_EQ(adapter.Open(0, kAdapterKindUsb2), 6); // was 0 on an adapter already closed
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_EQ(box->OpenHandles(), 0);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
}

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
