// The host's user-interface calls against the simulated host and machine: the hardware settings
// dialog for a host channel (the simulated user acting on it), the version texts, the naming
// queries and the open count.
//
// The host records are built here from the host's own description of them (byte offsets and
// field sizes), in guarded blocks of the simulated host.
#include "gpi/UserIFct.h"

#include "../hardware/HardwareFixture.h"
#include "GpiTestSupport.h"
#include "gpi/DriverEntry.h"
#include "gpi/Settings.h"
#include "gpi/dialog/Devedit.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The host's description of its records.
namespace rec {
// The fields lie without gaps: 12 + 17 = 29 is where the kind name starts, 29 + 17 = 46 the output
// list, and two eight-byte pointers lead to 54 and 62. The lists are thus not aligned, which is
// why the helpers below copy bytes.
constexpr std::size_t kFlow = 0, kBoardName = 12, kKindName = 29, kNameField = 17;
constexpr std::size_t kOutputList = 46, kInputList = 54, kRequestSize = 62;
constexpr std::size_t kListCount = 4, kListEntries = 12, kListSize = 20;
// The name starts at 8, so an entry has 42 - 8 = 34 bytes for it.
constexpr std::size_t kEntrySize = 42, kEntryOffered = 0, kEntryNumber = 4, kEntryName = 8;
constexpr std::size_t kQueryResult = 0, kQueryNumber = 4, kQueryData = 8, kQuerySize = 16;
} // namespace rec

// The host's message services.
constexpr int kSetVersionStrings = 12;

constexpr std::uint32_t kMuxModule = 2;

// Stops at the end of the field, because a name that fills it has no terminator and a plain string
// read would run on into the next field.
std::string TextAt(const void* record, std::size_t offset, std::size_t field) {
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, field));
}

// Writes the characters alone, with no terminator and no check against the field. The text has to
// fit, and the bytes behind it stay as they were.
void PutText(void* record, std::size_t offset, const std::string& text) {
    std::memcpy(static_cast<char*>(record) + offset, text.data(), text.size());
}

void Put32(void* record, std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

// The record fields are eight bytes wide at offsets such as 46, so the address is copied as bytes
// and not stored through a pointer.
void PutPointer(void* record, std::size_t offset, const void* p) {
    const std::uint64_t value = gpitest::AddressOf(p);
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

// Also used at odd offsets such as 21 and 63 of the query data, where a direct 32-bit read would
// be misaligned.
std::uint32_t Get32(const void* record, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

// One row of a channel list. The number is independent of the position in the list, and a channel
// that is not offered still stands in the host's record, with its flag at 0.
struct Channel {
    std::string name;
    std::uint32_t number = 0;
    bool offered = true;
};

// Bytes of the three settings tables.
std::vector<unsigned char> TableBytes() {
    // The three tables end to end as raw bytes. Comparing two such copies also covers padding,
    // which a comparison by fields would miss.
    std::vector<unsigned char> bytes(sizeof BoardSettings + sizeof InputSettings + sizeof OutputSettings);
    std::memcpy(bytes.data(), &BoardSettings, sizeof BoardSettings);
    std::memcpy(bytes.data() + sizeof BoardSettings, &InputSettings, sizeof InputSettings);
    std::memcpy(bytes.data() + sizeof BoardSettings + sizeof InputSettings, &OutputSettings,
                sizeof OutputSettings);
    return bytes;
}

// Puts the simulated machine, the driver's global tables and the dialog into a known state for
// each test. UserIFct works on globals, so whatever a test leaves behind would otherwise reach the
// next one.
class UserIFctTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::ResetDesktop();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        gpitest::ResetGpiState();
        // A fatal check: without the binding the remaining setup is skipped and the test body does
        // not run.
        ASSERT_TRUE(plat::BindSetupApi());
        // Takes the waiting time out of the tests. It is a global setting, so TearDown sets it to
        // 450 again.
        SetKernelBufferSettleTimeForTests(0);
        WriteSettingsDefaults();
        CreateHWDialog();
        OpenCount = 0;
    }

    void TearDown() override {
        // Closes each slot until CloseBoard no longer returns a positive number, so a board a test
        // opened more than once does not stay open.
        for (std::int32_t b = 0; b < kBoardSlots; ++b)
            while (CloseBoard(b) > 0) {
            }
        ResetDeviceLayerForTests();
        ResetBoardTables();
        SetKernelBufferSettleTimeForTests(450);
        // The streamed part is evaluated only when the check fails. That matters, since front()
        // must not be called on an empty list.
        EXPECT_TRUE(host.GuardViolations().empty()) << host.GuardViolations().front();
        for (const auto& box : sim::Boxes())
            for (const auto& fault : box->FramingFaults())
                ADD_FAILURE() << "framing fault: " << fault;
    }

    // A box in the next board slot. A box that does not open (its kernel driver refuses the
    // version query) keeps its slot empty in the board list.
    sim::SimBox& AddBox(const std::string& customer = "", bool opens = true) {
        sim::BoxConfig config = sim::PresetBox(kMuxModule, 2);
        // The instance is the number of boxes added so far, hence the slot of the new one. It has
        // to be taken before the box is appended below.
        config.instance = static_cast<int>(boxes.size());
        sim::CardImage card = sim::PresetCard(kMuxModule);
        card.customerName = customer;
        // The customer name becomes part of the card image, which has to be in the configuration
        // before the box is created from it.
        sim::WriteCardImage(config.eeprom, card, 2);
        boxes.push_back(sim::AddBox(config));
        // The failure is scripted for so many calls that repeated attempts do not use it up.
        if (!opens) boxes.back()->FailControlCode(sim::kControlDriverVersion, plat::kErrGenFailure, 1000000);
        return *boxes.back();
    }
    // Boxes that open in slots 0 and 2 only.
    void AddBoxesInSlotsZeroAndTwo() {
        AddBox();
        AddBox("", false);
        AddBox();
    }

    // Builds a list record and its entries as two guarded blocks, so a read or write past the
    // entries does not land in the list. An empty list gets the count 0 and a null entries
    // pointer.
    void* ChannelList(const std::string& label, const std::vector<Channel>& channels) {
        void* entries =
            channels.empty() ? nullptr : host.AddRaw(label + " entries", channels.size() * rec::kEntrySize);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            void* entry = static_cast<unsigned char*>(entries) + i * rec::kEntrySize;
            Put32(entry, rec::kEntryOffered, channels[i].offered ? 1 : 0);
            Put32(entry, rec::kEntryNumber, channels[i].number);
            PutText(entry, rec::kEntryName, channels[i].name);
        }
        void* list = host.AddRaw(label, rec::kListSize);
        Put32(list, rec::kListCount, static_cast<std::uint32_t>(channels.size()));
        PutPointer(list, rec::kListEntries, entries);
        return list;
    }

    // Fills both list pointers whatever the flow is, an empty list included. The flow number alone
    // then decides which list the dialog works with.
    void* Request(std::uint32_t flow, const std::string& board, const std::string& kind,
                  const std::vector<Channel>& inputs, const std::vector<Channel>& outputs) {
        void* request = host.AddRaw("dialog request", rec::kRequestSize);
        Put32(request, rec::kFlow, flow);
        PutText(request, rec::kBoardName, board);
        PutText(request, rec::kKindName, kind);
        PutPointer(request, rec::kInputList, ChannelList("inputs", inputs));
        PutPointer(request, rec::kOutputList, ChannelList("outputs", outputs));
        return request;
    }

    simhost::SimHost host;
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
};

TEST_F(UserIFctTest, InputDialogListsOfferedChannelsAndEveryHiddenLine) {
    AddBox();
    std::vector<std::u16string> offered, hidden;
    std::int32_t page = -1;
    // Runs while the dialog is up, standing in for its user. What the dialog shows is copied into
    // locals here and compared after UserIFct has returned.
    sim::SetFormUser([&](plat::TForm&) {
        offered = HWDialog->ComboBox3.Items();
        hidden = HWDialog->ComboBox9.Items();
        page = HWDialog->TabNotebook.ActivePage();
        HWDialog->OKButton.UserClick();
    });
    void* request = Request(1, "USB-Plano_0", "analog_in1", {{"In1", 1}, {"In2", 2, false}, {"In7", 7}}, {});
    UserIFct(2, request);
    // In2 is not offered and is missing from this list, but the hidden list below names it as
    // well, each line joining name and number.
    EXPECT_EQ(offered, (std::vector<std::u16string>{u"In1", u"In7"}));
    EXPECT_EQ(hidden, (std::vector<std::u16string>{u"In1 ~~  1", u"In2 ~~  2", u"In7 ~~  7"}));
    EXPECT_EQ(page, 1); // the Inputs page
    EXPECT_EQ(TextAt(request, rec::kBoardName, rec::kNameField), "USB-Plano_0");
    EXPECT_EQ(TextAt(request, rec::kKindName, rec::kNameField), "analog_in1");
    EXPECT_EQ(sim::ModalShowCount(), 1);
}

// For an output request the Outputs page takes the second position while the dialog is shown, and
// the usual order has to be back once the call returns.
TEST_F(UserIFctTest, OutputDialogStandsSecondAndThePagesGoBackAfterwards) {
    AddBox();
    std::int32_t page = -1;
    bool thirdTabAllowed = true;
    std::vector<std::u16string> outputs, hidden;
    sim::SetFormUser([&](plat::TForm&) {
        page = HWDialog->TabNotebook.ActivePage();
        outputs = HWDialog->ComboBox6.Items();
        hidden = HWDialog->ComboBox11.Items();
        // Tries the tab at the third position as a user would. The selection is refused, so the
        // user stays on the Outputs page.
        thirdTabAllowed = HWDialog->TabNotebook.UserSelectTab(2);
        HWDialog->OKButton.UserClick();
    });
    void* request =
        Request(2, "USB-Plano_0", "digital_out1", {}, {{"Out1", 1}, {"Out2", 2, false}, {"Out3", 3}});
    UserIFct(2, request);
    EXPECT_EQ(page, 2); // the Outputs page, at position 1
    EXPECT_FALSE(thirdTabAllowed);
    EXPECT_EQ(outputs, (std::vector<std::u16string>{u"Out1", u"Out3"}));
    // Unlike the hidden list for inputs, this one leaves out the channel that is not offered.
    EXPECT_EQ(hidden, (std::vector<std::u16string>{u"Out1 ~~  1", u"Out3 ~~  3"}));
    EXPECT_EQ(HWDialog->TabNotebook.PageAt(1), 1);
    EXPECT_EQ(HWDialog->TabNotebook.PageAt(2), 2);
    EXPECT_EQ(HWDialog->TabNotebook.PageIndex(), 0);
    EXPECT_EQ(TextAt(request, rec::kKindName, rec::kNameField), "digital_out1");
}

TEST_F(UserIFctTest, CancelRestoresEveryTableByteAndStillWritesTheNamesBack) {
    AddBoxesInSlotsZeroAndTwo();
    // Bytes no field names (padding) must come back as well.
    std::memset(static_cast<void*>(&BoardSettings[2]), 0x5A, sizeof BoardSettings[2]);
    // Taken after the 0x5A fill, so the comparison after Cancel includes those bytes.
    const std::vector<unsigned char> before = TableBytes();
    sim::SetFormUser([&](plat::TForm&) {
        // The slot that did not open is not listed, so list position 1 means slot 2. The two edits
        // that follow are made for that board.
        HWDialog->BoardHandle.UserSelect(1); // slot 2
        HWDialog->cbRunMode.UserSelect(2);
        HWDialog->ComboBox10.UserSelect(2);
        HWDialog->CancelButton.UserClick();
    });
    void* request = Request(2, "USB-Plano_0", "digital_out1", {}, {{"Out1", 0}});
    UserIFct(2, request);
    EXPECT_EQ(SettingsCancelled, 1);
    EXPECT_TRUE(TableBytes() == before);
    // Cancel undoes the settings, not the choice of board: the request came in with USB-Plano_0
    // and leaves with the board selected last.
    EXPECT_EQ(TextAt(request, rec::kBoardName, rec::kNameField), "USB-Plano_2");
    EXPECT_EQ(TextAt(request, rec::kKindName, rec::kNameField), "digital_out1");
}

TEST_F(UserIFctTest, OkKeepsTheEditsInTheSelectedBoxesSlot) {
    AddBoxesInSlotsZeroAndTwo();
    sim::SetFormUser([&](plat::TForm&) {
        HWDialog->BoardHandle.UserSelect(1); // the box in slot 2, second in the list
        HWDialog->cbRunMode.UserSelect(1);
        HWDialog->Gain.UserSelect(2);
        HWDialog->OKButton.UserClick();
    });
    void* request = Request(1, "USB-Plano_0", "analog_in1", {{"In0", 0}}, {});
    UserIFct(2, request);
    EXPECT_EQ(SettingsCancelled, 0);
    EXPECT_EQ(BoardSettings[2].RunMode, 1u);
    // Slot 1 has the same number as the list position that was selected. It stays 0, which shows
    // that the position was translated into a slot.
    EXPECT_EQ(BoardSettings[1].RunMode, 0u);
    EXPECT_EQ(BoardSettings[0].RunMode, 0u);
    // Indexed by slot, kind and channel: slot 2, analog_in1 as kind 0, and the channel number 0
    // from the request.
    EXPECT_EQ(InputSettings[2][0][0].GainIndex, 2u);
    EXPECT_EQ(TextAt(request, rec::kBoardName, rec::kNameField), "USB-Plano_2");
}

TEST_F(UserIFctTest, TheThirdKindAndUnknownFlowsShowNothingAndChangeNothing) {
    AddBox();
    for (std::uint32_t flow : {3u, 9u, 0u}) {
        SCOPED_TRACE(flow);
        void* request = Request(flow, "USB-Plano_0", "analog_in1", {{"In1", 1}}, {{"Out1", 1}});
        // Taken for each flow after its request is built, since building it writes to host memory
        // as well.
        const auto snapshot = host.TakeSnapshot();
        const std::vector<unsigned char> before = TableBytes();
        UserIFct(2, request);
        EXPECT_TRUE(host.ChangesSince(snapshot).empty());
        EXPECT_TRUE(TableBytes() == before);
    }
    EXPECT_EQ(sim::ModalShowCount(), 0);
    UserIFct(2, nullptr);
    EXPECT_EQ(sim::ModalShowCount(), 0);
}

TEST_F(UserIFctTest, ALongBoardNameFillsItsFieldWithoutTerminatorAndLeavesTheKindName) {
    // Ten boxes that do not open fill slots 0 to 9, which gives the one that does a two-digit
    // number and so a name longer than the field.
    for (int slot = 0; slot < 10; ++slot)
        AddBox("", false);
    AddBox("Tarvholm"); // slot 10, listed as "ARDELLUSB2-PLANO_10", 19 characters
    // No board is called "x". The name written back is that of the only listed board.
    void* request = Request(1, "x", "counter_in1", {{"In1", 1}}, {});
    UserIFct(2, request);
    // Reads exactly 17 characters, as there is no zero to stop at: the last two of the 19, "10",
    // are cut off. The kind name follows directly and would be damaged by one more byte.
    EXPECT_EQ(std::string(static_cast<const char*>(request) + rec::kBoardName, rec::kNameField),
              "ARDELLUSB2-PLANO_");
    EXPECT_EQ(TextAt(request, rec::kKindName, rec::kNameField), "counter_in1");
}

TEST_F(UserIFctTest, VersionTextsGoToTheHostWithTheMessageFileOfTheDriversId) {
    // 0x50003 & 0xFFFF = 3, which is the slot of MsgFileHandles filled below and the first number
    // the host receives.
    host.script.driverId = 0x50003; // only the low 16 bits are the id
    MsgFileHandles[3] = 77;
    UserIFct(3, nullptr);
    const auto calls = host.CallsTo(kSetVersionStrings);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].n, (std::vector<std::int64_t>{3, 77, 1, 3}));
    EXPECT_EQ(calls[0].s, (std::vector<std::string>{"2.00", "2.01", "1.00"}));

    // An id without a message file slot hands over handle 0.
    host.script.driverId = 11;
    UserIFct(3, nullptr);
    ASSERT_EQ(host.CallsTo(kSetVersionStrings).size(), 2u);
    EXPECT_EQ(host.CallsTo(kSetVersionStrings)[1].n[1], 0);
}

TEST_F(UserIFctTest, NamingQueries) {
    // The query record holds a result, a query number and the address of a data block. The block
    // serves both ways: its first four bytes carry the input n, and the answers are written into
    // the same block.
    void* query = host.AddRaw("query", rec::kQuerySize);
    void* data = host.AddRaw("query data", 80, 0xEE);
    PutPointer(query, rec::kQueryData, data);
    auto ask = [&](std::uint32_t number, std::uint32_t n) {
        // A value the call has to replace: reading 0 afterwards proves that the result was written
        // and not just left alone.
        Put32(query, rec::kQueryResult, 0xFFFFFFFF);
        Put32(query, rec::kQueryNumber, number);
        std::memset(data, 0xEE, 80);
        Put32(data, 0, n);
        UserIFct(4, query);
        EXPECT_EQ(Get32(query, rec::kQueryResult), 0u);
    };

    ask(0, 0);
    // Query 0 answers in the field that held the input, turning the 0 put there into 16.
    EXPECT_EQ(Get32(data, 0), 16u);

    ask(1, 3);
    // The input 3 becomes the number in the name, which is written with an underscore after USB
    // where the dialog's board names have a hyphen. Its 17 bytes end at 4 + 17 = 21, where the
    // next number stands.
    EXPECT_EQ(TextAt(data, 4, 17), "USB_Plano_3");
    EXPECT_EQ(Get32(data, 21), 6u);

    struct Kind {
        std::uint32_t n, direction;
        const char* name;
        std::uint32_t type;
    };
    // The kinds count from 1 and run on from inputs (direction 1) to outputs (direction 2). The
    // type numbers follow no such order, so they cannot be computed from n.
    for (const Kind& k :
         {Kind{1, 1, "analog_in1", 1}, Kind{2, 1, "digital_in1", 2}, Kind{3, 1, "counter_in1", 5},
          Kind{4, 2, "analog_out1", 8}, Kind{5, 2, "digital_out1", 11}, Kind{6, 2, "counter_out1", 9}}) {
        SCOPED_TRACE(k.n);
        ask(2, k.n);
        EXPECT_EQ(Get32(data, 4), k.direction);
        EXPECT_EQ(TextAt(data, 25, 17), k.name);
        EXPECT_EQ(TextAt(data, 42, 21), "Vantrel");
        EXPECT_EQ(Get32(data, 63), k.type);
        EXPECT_EQ(Get32(data, 67), 1u);
    }

    // A kind that does not exist, and an unknown query: the data stays as it was.
    for (auto [number, n] : {std::pair{2u, 7u}, std::pair{2u, 0u}, std::pair{5u, 1u}}) {
        ask(number, n);
        // The block as ask() left it before the call: all 0xEE except for n in front. The result
        // is 0 for these queries too, so only the untouched data tells that there was no answer.
        std::vector<unsigned char> expected(80, 0xEE);
        Put32(expected.data(), 0, n);
        EXPECT_EQ(std::memcmp(data, expected.data(), 80), 0) << number << " " << n;
    }
    UserIFct(4, nullptr); // nothing to answer
}

TEST_F(UserIFctTest, OpenCountOpensTheBoardsOnceAndNeverGoesBelowZero) {
    AddBoxesInSlotsZeroAndTwo();
    UserIFct(6, nullptr);
    UserIFct(6, nullptr);
    EXPECT_EQ(OpenCount, 2);
    // Two calls raised the count to 2 but left one open handle for each box, so the second call
    // did not open the boards again.
    EXPECT_EQ(boxes[0]->OpenHandles(), 1);
    EXPECT_EQ(boxes[2]->OpenHandles(), 1);
    // One call more than the count allows: 2, 1, 0 and then still 0.
    for (int i = 0; i < 3; ++i)
        UserIFct(7, nullptr);
    EXPECT_EQ(OpenCount, 0);
    // Code 7 closes nothing.
    EXPECT_EQ(boxes[0]->OpenHandles(), 1);
    // Codes that leave the count alone.
    UserIFct(5, nullptr);
    UserIFct(99, nullptr);
    EXPECT_EQ(OpenCount, 0);
}

TEST_F(UserIFctTest, TheDialogOutlivesTheGpiEnd) {
    AddBoxesInSlotsZeroAndTwo();
    // No form user is set here. This first call fills the board list that must still be there
    // after DriverExit.
    UserIFct(2, Request(1, "USB-Plano_2", "analog_in1", {{"In0", 0}}, {}));
    ASSERT_EQ(NameLists.BoardHandle.Count(), 2u);
    DriverExit();
    // The lookups and a later dialog still find the list and the form.
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_2"), 2);
    void* request = Request(1, "USB-Plano_2", "analog_in1", {{"In0", 0}}, {});
    UserIFct(2, request);
    EXPECT_EQ(sim::ModalShowCount(), 2);
    EXPECT_EQ(TextAt(request, rec::kBoardName, rec::kNameField), "USB-Plano_2");
}

} // namespace
