// The driver's life cycle against the simulated host and machine: library load, GPI start, the
// objects and variables, the direct commands on a simulated box, GPI end and unload.
#include "gpi/DirectCommands.h"
#include "gpi/DriverEntry.h"
#include "gpi/DriverFiles.h"
#include "gpi/GpiObjects.h"
#include "gpi/dialog/Devedit.h"

#include "../hardware/HardwareFixture.h"
#include "GpiTestSupport.h"
#include "device/ADAPTER_MANAGER.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/MessageBox.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimModule.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The host's message services (GFSWEMI.DLL ordinals).
constexpr int kGetMessageText = 25;
// These ordinals are what the recorded calls are filtered by.
constexpr int kAttachMessageFile = 27;
constexpr int kReleaseMessageFile = 28;
constexpr int kSetDescriptionFile = 29;

// Module ident of a preset box with analog outputs, counters and digital lines.
constexpr std::uint32_t kMuxModule = 2;

// The host's message boxes: MB_OK with the error icon.
constexpr std::uint32_t kErrorBoxType = 0x10;

const std::u16string kCaption = u"Initialisation error: Driver \"Vantrel\"";
// kTextA is expected when the attach fails or the id is too high to have a slot, kTextB when the
// id is zero. Both are compared character for character with the box shown.
const std::u16string kTextA = u"The message file \"Vantrel\" could not be assigned with message + handler.";
const std::u16string kTextB = u"The message file \"Vantrel\" cound not be assigned with messageand handler.";

// The read stops at the field's end even if no terminator was written, so an overlong text shows
// up as a wrong string and not as a read past the field.
std::string TextAt(const void* record, std::size_t offset, std::size_t field) {
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, field));
}

// Copies the bytes out because the records are packed: values sit at odd offsets such as 17 and
// 19, where a direct typed read would be misaligned.
template <typename T> T Load(const void* record, std::size_t offset) {
    T v{};
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
    return v;
}

// The driver keeps its state in globals (adapters, boards, message handles, variables), so the
// fixture resets them before and after each test. A new global that a test can change needs a
// reset here too.
class LifeCycle : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::ResetDesktop();
        sim::ResetModules();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        gpitest::ResetGpiState();
        // Removes the wait for the kernel buffer so that the tests run without delay; TearDown
        // sets 450 again.
        SetKernelBufferSettleTimeForTests(0);
        SetupApiLoaded = false;
        DllDirectory.clear();
        // Deliberately not 0, so that the life cycle test can see the library load set it back.
        OpenCount = 7;
        VarValues = {};
        for (auto& command : CmdTable)
            command.Params = {};
        // Gives the driver a module path to find; its directory, in upper case, is what
        // DllDirectory must hold after the load.
        sim::AddModule(u"vantrelgpi.dll", u"c:\\Program Files\\DIAdem\\vantrelgpi.dll");
    }

    // The order matters: acquisitions end first, because a detach leaves a board with a running
    // acquisition, and its adapter, in place. Only then can the detach release everything else.
    void TearDown() override {
        // A detach at process exit sets this flag, and while it is set the clean-up below would
        // not take its normal course.
        SetProcessExiting(false);
        for (std::int32_t b = 0; b < kBoardSlots; ++b)
            // Clean-up of whatever a test left: a box it removed gives ERR_NOT_OPEN.
            if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) (void)StopAcquisition(b);
        AdapterManager.reset();
        if (SetupApiLoaded) DllEntryPoint(kDllProcessDetach, false);
        SetKernelBufferSettleTimeForTests(450);
        ResetBoardTables();
        ResetDeviceLayerForTests();
        plat::ReleaseSetupApi();
        sim::Reset();
        sim::ResetModules();
        gpitest::ResetGpiState();
    }

    // Adds a box with the mux module whose register 31 holds a fixed revision. The returned
    // pointer lets a test look at handles, registers and traffic from the device's side.
    std::shared_ptr<sim::SimBox> AddBox() {
        sim::BoxConfig config = sim::PresetBox(kMuxModule, 2);
        config.registers[31] = sim::RevisionRegister(0x170509);
        return sim::AddBox(config);
    }

    // An empty slot also gives 0, so a test that needs to know whether the adapter exists has to
    // check the slot itself.
    static int OpenCountOf(std::int32_t board) {
        const auto& slot = Adapters[static_cast<std::size_t>(board)];
        return slot ? slot->OpenHandles() : 0;
    }

    std::vector<sim::MessageBoxShown> Boxes() const { return sim::MessageBoxes(); }

    // As a member it exists before SetUp and outlives TearDown, so the driver can still call the
    // host during the clean-up.
    simhost::SimHost host;
};

// --- library load, GPI start and end, unload ---

TEST_F(LifeCycle, AWholeLifeCycleBindsAttachesAndReleasesInOrder) {
    // The attach and the later start hand out different handles, so each release can be traced to
    // the attach it belongs to.
    host.script.attachHandle = 0x4D53;
    DllEntryPoint(kDllProcessAttach, false);
    EXPECT_TRUE(SetupApiLoaded);
    for (const auto& slot : Adapters) {
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->OpenHandles(), 0);
    }
    EXPECT_TRUE(AdapterManager);
    EXPECT_EQ(OpenCount, 0);
    ASSERT_EQ(host.CountOf(kSetDescriptionFile), 1u);
    EXPECT_EQ(host.CallsTo(kSetDescriptionFile)[0].s[0], "VANTREL.ATD");
    ASSERT_EQ(host.CountOf(kAttachMessageFile), 1u);
    const auto attach = host.CallsTo(kAttachMessageFile)[0];
    EXPECT_EQ(attach.n[0], 1);
    EXPECT_EQ(attach.s[0], "VANTREL");
    // The host gets the address of the slot that belongs to driver id 1 and writes the handle
    // straight into it.
    EXPECT_EQ(attach.p[0], &MsgFileHandles[1]);
    EXPECT_EQ(MsgFileHandles[1], 0x4D53u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(DllDirectory, u"C:\\PROGRAM FILES\\DIADEM\\");
    EXPECT_EQ(DiskFileNameText(0), "DACDATA1");
    EXPECT_EQ(InputSettings[15][2][79].Polarity, 1u);

    // GPI start: the old file is given back before the slot is written anew.
    host.ClearCalls();
    host.script.attachHandle = 0x5151;
    EXPECT_EQ(GPICallBack(nullptr, GPI_START, 0, nullptr), 1);
    const auto calls = host.Calls();
    std::vector<int> order;
    // Other services are called during the start as well; filtering keeps the relative order of
    // just these two.
    for (const auto& c : calls)
        if (c.ordinal == kAttachMessageFile || c.ordinal == kReleaseMessageFile) order.push_back(c.ordinal);
    EXPECT_EQ(order, (std::vector<int>{kReleaseMessageFile, kAttachMessageFile}));
    // The release has to carry the handle from the library load. Had the slot been overwritten
    // first, 0x5151 would appear here and 0x4D53 would never be given back.
    EXPECT_EQ(host.CallsTo(kReleaseMessageFile)[0].n[1], 0x4D53);
    EXPECT_EQ(MsgFileHandles[1], 0x5151u);
    EXPECT_EQ(CmdTable[0].Params[2].Name, "dVoltage");

    // GPI end: released once; unload: adapters, manager and binding gone.
    host.ClearCalls();
    EXPECT_EQ(GPICallBack(nullptr, GPI_END, 0, nullptr), 1);
    ASSERT_EQ(host.CountOf(kReleaseMessageFile), 1u);
    EXPECT_EQ(host.CallsTo(kReleaseMessageFile)[0].n[1], 0x5151);
    // Clearing the slot is what keeps a later end from releasing the same handle again.
    EXPECT_EQ(MsgFileHandles[1], 0u);
    DllEntryPoint(kDllProcessDetach, false);
    EXPECT_FALSE(SetupApiLoaded);
    EXPECT_FALSE(plat::IsSetupApiBound());
    EXPECT_FALSE(AdapterManager);
    for (const auto& slot : Adapters)
        EXPECT_FALSE(slot);
}

TEST_F(LifeCycle, ALoadWithoutTheSetupApiStillStartsTheDriverButMakesNoAdapters) {
    sim::SetSetupApiAvailable(false);
    DllEntryPoint(kDllProcessAttach, false);
    EXPECT_FALSE(SetupApiLoaded);
    EXPECT_EQ(host.CountOf(kSetDescriptionFile), 1u);
    EXPECT_EQ(host.CountOf(kAttachMessageFile), 1u);
    // File names count from 1 while the index counts from 0, so index 3 gives DACDATA4.
    EXPECT_EQ(DiskFileNameText(3), "DACDATA4");
    for (const auto& slot : Adapters)
        EXPECT_FALSE(slot);
    EXPECT_FALSE(AdapterManager);
    sim::SetSetupApiAvailable(true);
}

TEST_F(LifeCycle, ThreadNotificationsDoNothing) {
    // 2 and 3 are the Windows reasons for thread attach and thread detach; 99 stands for any
    // reason the entry point does not know.
    for (std::uint32_t reason : {2u, 3u, 99u})
        DllEntryPoint(reason, false);
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_FALSE(SetupApiLoaded);
}

// One driver id as the host reports it, the handle its attach yields, and the expected outcome:
// how many attach calls are made and which text, if any, is shown.
struct DriverIdCase {
    const char* name;
    std::uint32_t driverId;
    std::uint32_t attachHandle;
    std::size_t attaches;
    const std::u16string* box; // none: no box
};

class DriverIds : public LifeCycle, public ::testing::WithParamInterface<DriverIdCase> {};

// Loads the library under each id, then ends the GPI, so that both the attachment and the matching
// release are checked for every case.
TEST_P(DriverIds, DecideTheAttachmentAndTheMessageBox) {
    const DriverIdCase& c = GetParam();
    host.script.driverId = c.driverId;
    host.script.attachHandle = c.attachHandle;
    DllEntryPoint(kDllProcessAttach, false);
    EXPECT_EQ(host.CountOf(kAttachMessageFile), c.attaches);
    const auto shown = Boxes();
    if (c.box == nullptr) {
        EXPECT_TRUE(shown.empty());
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, *c.box);
        EXPECT_EQ(shown[0].caption, kCaption);
        EXPECT_EQ(shown[0].type, kErrorBoxType);
    }
    // Only the id's own slot, and none for an id without one, is written.
    const std::uint16_t id = static_cast<std::uint16_t>(c.driverId & 0xFFFF);
    // Only the low 16 bits select the slot: 0x30004 attaches to slot 4. For ids 0, 11 and 65535 no
    // attach is made and every slot stays 0.
    for (std::size_t slot = 0; slot < kMsgFileSlots; ++slot)
        EXPECT_EQ(MsgFileHandles[slot], slot == id && c.attaches != 0 ? c.attachHandle : 0u) << slot;
    // GPI end releases only what was attached.
    GPICallBack(nullptr, GPI_END, 0, nullptr);
    // In the AttachFails case an attach was tried but the handle is 0, so there is nothing to
    // release.
    EXPECT_EQ(host.CountOf(kReleaseMessageFile), c.attachHandle != 0 && c.attaches != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(LifeCycle, DriverIds,
                         ::testing::Values(DriverIdCase{"Id1", 1, 0x77, 1, nullptr},
                                           DriverIdCase{"Id10", 10, 0x77, 1, nullptr},
                                           DriverIdCase{"HighBitsIgnored", 0x30004, 0x77, 1, nullptr},
                                           DriverIdCase{"AttachFails", 2, 0, 1, &kTextA},
                                           DriverIdCase{"IdZero", 0, 0x77, 0, &kTextB},
                                           DriverIdCase{"Id11HasNoSlot", 11, 0x77, 0, &kTextA},
                                           DriverIdCase{"Id65535HasNoSlot", 0xFFFF, 0x77, 0, &kTextA}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(LifeCycle, AnIdAboveTenReadsNoSlotForItsMessageTexts) {
    // The load is skipped here; the object list alone has to fetch the driver's name through the
    // message service.
    host.script.driverId = 11;
    MsgFileHandles.fill(0x99); // whatever the slots hold, none of them belongs to id 11
    void* entry = host.AddRaw("object entry", 27);
    GPICallBack(nullptr, GPI_OBJECT_LIST, 1, entry);
    ASSERT_EQ(host.CountOf(kGetMessageText), 1u);
    EXPECT_EQ(host.CallsTo(kGetMessageText)[0].n[0], 11);
    // The handle argument has to be 0. A read of any slot would have passed 0x99.
    EXPECT_EQ(host.CallsTo(kGetMessageText)[0].n[1], 0);
}

TEST_F(LifeCycle, TheDriverDirectoryIsUpperCasedWithoutTheFileName) {
    EXPECT_EQ(DriverDirectoryOf(u"d:\\daten\\vantrelgpi.dll"), u"D:\\DATEN\\");
    // The first occurrence of the file name is removed, wherever it stands: the folder of that
    // name goes, and the backslash and file name behind it remain.
    EXPECT_EQ(DriverDirectoryOf(u"d:\\vantrelgpi.dll\\vantrelgpi.dll"), u"D:\\\\VANTRELGPI.DLL");
    EXPECT_EQ(DriverDirectoryOf(u"c:\\x\\other.dll"), u"C:\\X\\OTHER.DLL");
    // The umlaut keeps its lower case while the ASCII letters are raised.
    EXPECT_EQ(DriverDirectoryOf(u"c:\\\u00e4\\vantrelgpi.dll"), u"C:\\\u00e4\\");

    // Loaded under another name: the host's program file.
    sim::ResetModules();
    sim::SetProgramPath(u"c:\\diadem\\diadem.exe");
    DriverInit();
    // The program's file name is not the driver's, so nothing is cut off and the result still ends
    // in the file name.
    EXPECT_EQ(DllDirectory, u"C:\\DIADEM\\DIADEM.EXE");
}

TEST_F(LifeCycle, ALongDriverDirectoryKeepsItsHelpPathWhole) {
    // 300 characters exceed the classic Windows MAX_PATH of 260, so a fixed buffer of that size
    // would cut the path.
    const std::u16string dir = u"c:\\" + std::u16string(300, u'd') + u"\\";
    sim::AddModule(u"VANTRELGPI.DLL", dir + u"vantrelgpi.dll");
    DriverInit();
    std::u16string upper = u"C:\\" + std::u16string(300, u'D') + u"\\";
    EXPECT_EQ(DllDirectory, upper);
    EXPECT_EQ(HelpFilePath(), upper + u"DIABRENPLA.HLP");
}

TEST_F(LifeCycle, TheNameTablesOutliveTheGpiEndUntilTheNextStartMakesTheFormAnew) {
    DllEntryPoint(kDllProcessAttach, false);
    ASSERT_TRUE(HWDialog);
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    // Comparing the address shows whether the form was kept or replaced.
    const THWDialog* form = HWDialog.get();
    // A second start keeps the form it finds.
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    EXPECT_EQ(HWDialog.get(), form);
    // Fills the list as a shown dialog would, with boards 0 and 3, so that the lookup after the
    // GPI end has something to find.
    NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}, {3, ""}}));
    GPICallBack(nullptr, GPI_END, 0, nullptr);
    ASSERT_TRUE(HWDialog);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_3"), 3);
    EXPECT_EQ(GetInputHandleIndex(u"counter_in1"), 2);
    // The start after an end makes the form anew: the board list is empty until its next show.
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    EXPECT_EQ(NameLists.BoardHandle.Count(), 0u);
    // A name that is not found also gives 0, the same as board 0, which is why the empty count is
    // checked separately.
    EXPECT_EQ(GetBoardIndex(u"usb-plano_3"), 0);
}

TEST_F(LifeCycle, TheUnloadClosesABoardUntilItsOpenCountIsUsedUp) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    // Each open raises the adapter's count, so a single close during the detach would leave two
    // opens and the box's handles behind.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OpenBoard(0), 1);
    EXPECT_EQ(OpenCountOf(0), 3);
    EXPECT_GT(box->OpenHandles(), 0);
    DllEntryPoint(kDllProcessDetach, false);
    EXPECT_FALSE(Adapters[0]);
    EXPECT_EQ(box->OpenHandles(), 0);
}

TEST_F(LifeCycle, AtProcessExitTheDetachDoesNothing) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    ASSERT_EQ(OpenBoard(0), 1);
    DllEntryPoint(kDllProcessDetach, true);
    // Everything is expected to be just as the load and the open left it, including the box's
    // handles; at process exit the system reclaims them.
    EXPECT_TRUE(SetupApiLoaded);
    EXPECT_TRUE(AdapterManager);
    ASSERT_TRUE(Adapters[0]);
    EXPECT_EQ(OpenCountOf(0), 1);
    EXPECT_GT(box->OpenHandles(), 0);
}

// The GPI end ends a board's acquisition, which a further open (the host's or a direct command's)
// would otherwise keep past the measurement; the unload then has no thread to wait for.
TEST_F(LifeCycle, TheGpiEndEndsAnAcquisitionThatAnOpenKeptAlive) {
    AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    ASSERT_EQ(OpenBoard(0), 1);
    // The second open stands for the one that would otherwise keep the acquisition going after the
    // first is closed.
    ASSERT_EQ(OpenBoard(0), 1);
    Boards[0].cMeasProcessor = CreateMeasurementProcessor(0);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    GPICallBack(nullptr, GPI_END, 0, nullptr);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    // Ending the acquisition takes back one open, from 2 to 1. The unload below uses up the other
    // one.
    EXPECT_EQ(OpenCountOf(0), 1); // closed once
    DllEntryPoint(kDllProcessDetach, false);
    EXPECT_FALSE(Adapters[0]);
}

TEST_F(LifeCycle, TheUnloadNeverEndsAThreadUnderTheLoaderLock) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    ASSERT_EQ(OpenBoard(0), 1);
    Boards[0].cMeasProcessor = CreateMeasurementProcessor(0);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    // Joining a thread under the loader lock would deadlock, since an ending thread needs that
    // lock for its own notifications. The detach therefore leaves this board alone.
    DllEntryPoint(kDllProcessDetach, false); // no GPI end: the board is left as it is
    EXPECT_TRUE(Boards[0].cMeasProcessor);
    ASSERT_TRUE(Adapters[0]);
    EXPECT_EQ(OpenCountOf(0), 1);
    // Only the board with a running acquisition is spared; the other adapters are released as
    // usual.
    EXPECT_FALSE(Adapters[1]);
    // Its thread still holds the module: on Windows the host's unload would not even have reached
    // this detach, and the image stays while the thread runs.
    EXPECT_EQ(sim::ModuleThreadReferences(), 1);
    // The test ends the acquisition itself, outside any loader notification.
    CloseBoard(0);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    EXPECT_EQ(sim::ModuleThreadReferences(), 0);
    // The detach has already passed over this adapter, so it is freed here by hand.
    Adapters[0].reset();
}

// At process exit the system has ended the acquisition thread, perhaps inside a pass: the static
// destructors that follow the detach let go of the manager, the acquisition objects and the
// adapters without destroying them (no join, no wait for a handle guard or another thread's
// window). At any other time they free them.
TEST_F(LifeCycle, AtProcessExitTheStaticDestructorsLeaveTheThreadsAndAdaptersUnfreed) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    ASSERT_EQ(OpenBoard(0), 1);
    Boards[0].cMeasProcessor = CreateMeasurementProcessor(0);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    // Raw pointers are kept because the owners are about to let go of the objects without
    // destroying them; nothing else could find them again for the checks and the clean-up.
    TMeasurementProcessor* const processor = Boards[0].cMeasProcessor.get();
    std::array<TUSBAdapter*, kBoardSlots> adapters{};
    for (std::size_t slot = 0; slot < adapters.size(); ++slot)
        adapters[slot] = Adapters[slot].get();

    TAdapterManager* const manager = AdapterManager.get();
    ASSERT_NE(manager, nullptr);
    const auto leaveAll = [] {
        LeaveAdapterManagerAtProcessExit();
        LeaveAcquisitionsAtProcessExit();
        LeaveAdaptersAtProcessExit();
    };

    // Not at process exit: what the static destructors do first leaves the tables as they are.
    leaveAll();
    EXPECT_EQ(AdapterManager.get(), manager);
    EXPECT_EQ(Boards[0].cMeasProcessor.get(), processor);
    EXPECT_EQ(Adapters[0].get(), adapters[0]);

    DllEntryPoint(kDllProcessDetach, true);
    EXPECT_TRUE(ProcessExiting());
    leaveAll();
    EXPECT_FALSE(AdapterManager);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    for (const auto& slot : Adapters)
        EXPECT_FALSE(slot);
    // Nothing was stopped, joined or closed.
    EXPECT_EQ(sim::ModuleThreadReferences(), 1);
    // Reading through the old pointer is valid only because the adapter was let go and not
    // destroyed.
    EXPECT_EQ(adapters[0]->OpenHandles(), 1);
    EXPECT_GT(box->OpenHandles(), 0);

    // The test takes them back and ends them itself.
    SetProcessExiting(false);
    AdapterManager.reset(manager);
    Boards[0].cMeasProcessor.reset(processor);
    for (std::size_t slot = 0; slot < adapters.size(); ++slot)
        Adapters[slot].reset(adapters[slot]);
    CloseBoard(0);
    EXPECT_EQ(sim::ModuleThreadReferences(), 0);
}

// --- objects and variables ---

struct ObjectCase {
    std::int64_t number;
    const char* name;
    std::uint16_t type;
    std::uint64_t id;
};

TEST_F(LifeCycle, TheObjectListNamesEveryObject) {
    host.script.messageTexts[3] = "Vantrel";
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    // Ids are a base plus the row in the table: number 4 is the third variable, row 2, and gives
    // 0x100002. Commands count from 0x200000 in the same way. The types are 101 for the driver, 16
    // for variables and 32 for commands.
    const ObjectCase cases[] = {
        {1, "Vantrel", 101, 1},
        {2, "lCardID", 16, 0x100000},
        {3, "lChannelNumber", 16, 0x100001},
        {4, "dVoltage", 16, 0x100002},
        {5, "lLevel", 16, 0x100003},
        {6, "lPortNumber", 16, 0x100004},
        {7, "lPortValue", 16, 0x100005},
        {8, "SetAnalogOut", 32, 0x200000},
        {9, "SetDigitalOut", 32, 0x200001},
        {10, "SetDigitalPort", 32, 0x200002},
        {11, "CTChannelReset", 32, 0x200003},
    };
    for (const ObjectCase& c : cases) {
        // An entry is 27 packed bytes: the name in 17, the type in 2 and the id in 8. The fill of
        // 0xEE makes bytes that were not written recognisable.
        void* entry = host.AddRaw("object entry", 27, 0xEE);
        EXPECT_EQ(GPICallBack(nullptr, GPI_OBJECT_LIST, c.number, entry), 1);
        EXPECT_EQ(TextAt(entry, 0, 17), c.name) << c.number;
        EXPECT_EQ(Load<std::uint16_t>(entry, 17), c.type) << c.number;
        EXPECT_EQ(Load<std::uint64_t>(entry, 19), c.id) << c.number;
    }
    EXPECT_TRUE(host.GuardViolations().empty());
}

TEST_F(LifeCycle, ObjectNumbersAndRowsBeyondTheTablesWriteNothing) {
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    void* record = host.AddRaw("record", 300, 0xEE);
    const auto before = host.TakeSnapshot();
    // The last number has 2 in its low 32 bits, so cutting it to 32 bits would wrongly describe
    // lCardID. 12 is the first number past the eleven objects.
    for (std::int64_t number : {0LL, 12LL, -1LL, 0x100000002LL})
        EXPECT_EQ(GPICallBack(nullptr, GPI_OBJECT_LIST, number, record), 1);
    // 0x100006 is the first row past the six variables and 0x200004 the first past the four
    // commands.
    for (std::int64_t id : {0x100006LL, 0x10FFFFLL, 0x200004LL, 0x20FFFFLL})
        EXPECT_EQ(GPICallBack(nullptr, GPI_OBJECT_DETAILS, id, record), 1);
    for (int code : {0, 15, 18, 99, 0xFFFF})
        EXPECT_EQ(GPICallBack(nullptr, static_cast<std::uint16_t>(code), 1, record), 1);
    EXPECT_TRUE(host.ChangesSince(before).empty());
    // No record at all.
    for (int code : {32, 48, 64})
        EXPECT_EQ(GPICallBack(nullptr, static_cast<std::uint16_t>(code), 1, nullptr), 1);
}

TEST_F(LifeCycle, TheDriverInfoHoldsItsTextsWithinTheirFields) {
    // Longer than the largest field, 255 bytes, so every text has to be cut.
    const std::string longText(400, 'x');
    for (std::uint16_t n = 1; n <= 9; ++n)
        host.script.messageTexts[n] = longText;
    void* info = host.AddRaw("driver info", 859, 0xEE);
    EXPECT_EQ(GPICallBack(nullptr, GPI_DRIVER_INFO, 0, info), 1);
    // Offset and size of each text field. They follow one another without gaps, the last ending at
    // 770 + 81 = 851, where the two 32-bit numbers begin.
    const std::pair<std::size_t, std::size_t> fields[] = {{0, 17},    {17, 81},  {98, 81}, {179, 255},
                                                          {434, 255}, {689, 81}, {770, 81}};
    // One byte of each field is kept for the terminator, so a 17-byte field holds 16 characters.
    for (const auto& [offset, size] : fields)
        EXPECT_EQ(TextAt(info, offset, size), std::string(size - 1, 'x')) << offset;
    EXPECT_EQ(Load<std::uint32_t>(info, 851), 200u);
    // Has to agree with the number of objects the object list serves, eleven at present.
    EXPECT_EQ(Load<std::uint32_t>(info, 855), 11u);
    std::vector<std::int64_t> numbers, capacities;
    for (const auto& call : host.CallsTo(kGetMessageText)) {
        numbers.push_back(call.n[2]);
        capacities.push_back(call.n[4]);
    }
    // Messages 3 and 4 are not asked for here: the object list uses 3 and the driver's details use
    // 4.
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(capacities, (std::vector<std::int64_t>{17, 81, 81, 255, 255, 81, 81}));
    EXPECT_TRUE(host.GuardViolations().empty());
}

TEST_F(LifeCycle, TheDriverObjectsNameIsCutToItsField) {
    host.script.messageTexts[3] = std::string(40, 'n');
    void* entry = host.AddRaw("object entry", 27, 0xEE);
    GPICallBack(nullptr, GPI_OBJECT_LIST, 1, entry);
    // 16 characters and a terminator fill the field; one more character would run into the type at
    // offset 17, checked next.
    EXPECT_EQ(TextAt(entry, 0, 17), std::string(16, 'n'));
    EXPECT_EQ(Load<std::uint16_t>(entry, 17), 101u);
    EXPECT_EQ(host.CallsTo(kGetMessageText)[0].n[4], 17);
    EXPECT_TRUE(host.GuardViolations().empty());
}

TEST_F(LifeCycle, TheDetailsOfACommandAVariableAndTheDriver) {
    GPICallBack(nullptr, GPI_START, 0, nullptr);

    // A 50-byte head and room for ten parameters of 19 bytes each, a 17-byte name and a 2-byte
    // type. Parameter i starts at 50 + 19 * i, so the second one is at 69 and its type at 86.
    void* command = host.AddRaw("command info", 50 + 19 * 10, 0xEE);
    GPICallBack(nullptr, GPI_OBJECT_DETAILS, 0x200003, command);
    EXPECT_EQ(TextAt(command, 0, 13), "");
    EXPECT_EQ(TextAt(command, 13, 33), "CTChannelReset");
    EXPECT_EQ(Load<std::uint16_t>(command, 46), 0u);
    EXPECT_EQ(Load<std::uint16_t>(command, 48), 2u);
    EXPECT_EQ(TextAt(command, 50, 17), "lCardID");
    EXPECT_EQ(Load<std::uint16_t>(command, 67), 32u);
    EXPECT_EQ(TextAt(command, 69, 17), "lChannelNumber");
    EXPECT_EQ(Load<std::uint16_t>(command, 86), 32u);
    // 88 is where a third parameter would start. The fill value shows that no more than the two
    // counted parameters were written.
    EXPECT_EQ(Load<std::uint8_t>(command, 88), 0xEEu); // no third parameter

    // The same record is used again, now for a command with three parameters; the third one's type
    // is at 88 + 17 = 105.
    GPICallBack(nullptr, GPI_OBJECT_DETAILS, 0x200000, command);
    EXPECT_EQ(TextAt(command, 13, 33), "SetAnalogOut");
    EXPECT_EQ(Load<std::uint16_t>(command, 48), 3u);
    EXPECT_EQ(TextAt(command, 88, 17), "dVoltage");
    EXPECT_EQ(Load<std::uint16_t>(command, 105), 16u);

    void* variable = host.AddRaw("variable info", 44, 0xEE);
    GPICallBack(nullptr, GPI_OBJECT_DETAILS, 0x100002, variable);
    EXPECT_EQ(Load<std::uint16_t>(variable, 0), 16u);
    EXPECT_EQ(Load<std::uint32_t>(variable, 2), 0u);
    EXPECT_EQ(Load<std::uint32_t>(variable, 6), 0u);
    EXPECT_EQ(TextAt(variable, 10, 13), "");
    // The host gets a function name for the variable, the one that the next test calls directly.
    EXPECT_EQ(TextAt(variable, 23, 21), "fVariableDo");

    host.script.messageTexts[4] = "Vantrel driver";
    void* driver = host.AddRaw("driver details", 100, 0xEE);
    GPICallBack(nullptr, GPI_OBJECT_DETAILS, 1, driver);
    EXPECT_EQ(TextAt(driver, 0, 13), "");
    EXPECT_EQ(TextAt(driver, 13, 13), "");
    EXPECT_EQ(TextAt(driver, 26, 33), "Vantrel driver");
    EXPECT_EQ(TextAt(driver, 59, 33), "Vantrel driver");
    EXPECT_EQ(Load<std::uint32_t>(driver, 92), 0u);
    EXPECT_EQ(Load<std::uint32_t>(driver, 96), 201u);
    std::vector<std::int64_t> selectors;
    // Message 4 fills both 33-byte fields, but each is fetched with its own selector, 0 and then
    // 1.
    for (const auto& call : host.CallsTo(kGetMessageText))
        if (call.n[2] == 4) selectors.push_back(call.n[3]);
    EXPECT_EQ(selectors, (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(host.GuardViolations().empty());
}

TEST_F(LifeCycle, TheVariablesGiveTheirValuesByType) {
    VarValues[2][1].Real = 5.5; // what an earlier start left is rewritten
    GPICallBack(nullptr, GPI_START, 0, nullptr);
    unsigned char value[12];
    std::memset(value, 0xEE, sizeof value);
    // Request 48 reads the value as a real number and 64 as an integer. The byte after each value
    // is checked to show that no more than 8 or 4 bytes were written.
    EXPECT_EQ(fVariableDo(nullptr, 2, 48, 0, 0, value), 1); // dVoltage: an 8-byte double
    EXPECT_EQ(Load<double>(value, 0), 0.0);
    EXPECT_EQ(value[8], 0xEE);
    std::memset(value, 0xEE, sizeof value);
    // Only the low 16 bits of the row count: 0x30005 is row 5.
    EXPECT_EQ(fVariableDo(nullptr, 0x30005, 64, 0, 0, value), 1); // lPortValue: a 32-bit integer
    EXPECT_EQ(Load<std::int32_t>(value, 0), 0);
    EXPECT_EQ(value[4], 0xEE);

    // These requests are accepted with 1 although no value pointer is passed, so they must not
    // write through it.
    for (int request : {16, 32, 80, 81, 96})
        EXPECT_EQ(fVariableDo(nullptr, 1, static_cast<std::uint16_t>(request), 0, 0, nullptr), 1) << request;
    std::memset(value, 0xEE, sizeof value);
    for (int request : {0, 17, 47, 65, 0xFFFF})
        EXPECT_EQ(fVariableDo(nullptr, 1, static_cast<std::uint16_t>(request), 0, 0, value), 0) << request;
    // Rows beyond the table and missing values: 0 and nothing written.
    for (std::int64_t row : {6LL, 0xFFFFLL, -1LL})
        for (int request : {16, 48, 64})
            EXPECT_EQ(fVariableDo(nullptr, row, static_cast<std::uint16_t>(request), 0, 0, value), 0) << row;
    // Row 0 exists, so the missing pointer alone has to cause the refusal.
    for (int request : {48, 64})
        EXPECT_EQ(fVariableDo(nullptr, 0, static_cast<std::uint16_t>(request), 0, 0, nullptr), 0);
    // The buffer was last filled before the unknown requests, so this covers them and the rows
    // beyond the table together.
    for (unsigned char b : value)
        EXPECT_EQ(b, 0xEE);
}

// --- direct commands ---

TEST_F(LifeCycle, AnalogCodesRoundHalvesToEven) {
    // The range of -10 to 10 V maps to 0 to 65535 and anything outside is held at the ends. 0 V
    // falls on 32767.5 and goes to the even 32768; 2.5 V gives 12.5 / 20 * 65535 = 40959.375, so
    // 40959.
    const std::pair<double, std::int32_t> cases[] = {
        {-10.0, 0}, {-5.0, 16384},  {0.0, 32768}, {2.5, 40959},  {10.0, 65535},   {12.0, 65535},
        {-20.0, 0}, {1e300, 65535}, {-1e300, 0},  {-0.0, 32768}, {9.99999, 65535}};
    for (const auto& [volts, code] : cases)
        EXPECT_EQ(AnalogOutCodeOf(volts), code) << volts;
}

TEST_F(LifeCycle, DirectCommandsDriveTheBoxAndLeaveItsOpenCount) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    GPICallBack(nullptr, GPI_START, 0, nullptr);

    SetAnalogOut(0, 1, 2.5);
    EXPECT_EQ(box->AnalogOutCode(1), 40959u);
    SetAnalogOut(0, 1, 0.0);
    EXPECT_EQ(box->AnalogOutCode(1), 32768u);
    SetAnalogOut(0, 1, -12.0);
    EXPECT_EQ(box->AnalogOutCode(1), 0u);
    // With no other open in place, the command opens the board for itself and closes it again, so
    // neither the count nor a handle remains.
    EXPECT_EQ(OpenCountOf(0), 0);
    EXPECT_EQ(box->OpenHandles(), 0);

    // Kept open by someone else: the command's close only undoes its own open.
    ASSERT_EQ(OpenBoard(0), 1);
    SetDigitalPort(0, 0, 0x12345); // port 0: the box's first four lines
    EXPECT_EQ(box->OutputLines(0) & 0xFu, 0x5u);
    SetDigitalOut(0, 0, 2); // bit 0 clear
    EXPECT_EQ(box->OutputLines(0) & 1u, 0u);
    // The lowest bit of the value decides the line's state, not whether the value is non-zero: 2
    // cleared the line and 3 sets it.
    SetDigitalOut(0, 0, 3);
    EXPECT_EQ(box->OutputLines(0) & 1u, 1u);
    EXPECT_EQ(OpenCountOf(0), 1);

    // Counter reset on the open board: register 88 gets the channel's bit, then register 45 a 0.
    box->ClearTraffic();
    CTChannelReset(0, 1);
    // Channel 1 is bit 1, hence the value 2. The comparison covers the order as well, so the two
    // writes must not be swapped.
    EXPECT_EQ(box->RegisterWrites(), (std::vector<std::pair<unsigned, std::uint32_t>>{{88, 2}, {45, 0}}));
    EXPECT_EQ(OpenCountOf(0), 1);
    CloseBoard(0);
}

TEST_F(LifeCycle, DirectCommandsRefuseWhatTheyCannotDo) {
    auto box = AddBox();
    DllEntryPoint(kDllProcessAttach, false);
    box->ClearTraffic();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and the infinities are refused, unlike finite values out of range, which are held at the
    // ends of the scale.
    for (double volts : {nan, inf, -inf})
        SetAnalogOut(0, 0, volts);
    // 16 is the first number past the board slots; the smallest 32-bit integer covers the far
    // negative end.
    for (std::int32_t card : {-1, 16, 1000, std::numeric_limits<std::int32_t>::min()}) {
        SetAnalogOut(card, 0, 1.0);
        SetDigitalOut(card, 0, 1);
        SetDigitalPort(card, 0, 1);
        CTChannelReset(card, 0);
    }
    // Slot 1 has no box; slot 0's box was never opened for the counter reset.
    SetAnalogOut(1, 0, 1.0);
    SetDigitalOut(1, 0, 1);
    SetDigitalPort(1, 0, 1);
    CTChannelReset(1, 0);
    // Unlike the output commands, the counter reset does not open the board itself, so on a closed
    // one it does nothing.
    CTChannelReset(0, 0);
    // The empty log shows that the refusals came before any contact with the device, not merely
    // that the outputs ended up unchanged.
    EXPECT_TRUE(box->TrafficLog().empty());
    EXPECT_EQ(box->AnalogOutCode(0), 0u);
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        EXPECT_EQ(OpenCountOf(b), 0) << b;
}

// --- file versions ---

TEST_F(LifeCycle, AFileVersionNeedsAValidVersionBlock) {
    const std::u16string file = u"C:\\DRV\\VANTRELGPI.DLL";
    // The nines mark the outputs, so a failed call that wrote to them would be noticed.
    std::uint16_t v[4] = {9, 9, 9, 9};
    EXPECT_FALSE(GetFileVersion(file, v[0], v[1], v[2], v[3])); // no block
    sim::SetFileVersionBlockWithoutRoot(file);
    EXPECT_FALSE(GetFileVersion(file, v[0], v[1], v[2], v[3]));
    // The block is complete apart from its signature, so the signature check alone has to reject
    // it.
    sim::SetFileVersionBlock(file, {0x12345678, 0x00020001, 0x00030004});
    EXPECT_FALSE(GetFileVersion(file, v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(v[3], 9);
    // 0xFEEF04BD is the signature Windows gives a fixed file info block. Each following number
    // holds two version parts, the high half first: 0x00020001 gives 2 and 1, and 0x00030004 gives
    // 3 and 4.
    sim::SetFileVersionBlock(file, {0xFEEF04BD, 0x00020001, 0x00030004});
    EXPECT_TRUE(GetFileVersion(u"c:\\drv\\vantrelgpi.dll", v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
}

} // namespace
