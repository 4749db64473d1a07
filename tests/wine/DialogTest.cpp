// The hardware settings dialog as the host's user meets it: the host asks for it through UserIFct
// code 2 on its user-interface thread, the driver's test build shows the real Win32 dialog, and a
// person (here a second thread sending the windows' messages) picks a board and a channel's
// setting and presses OK. Runs under wine on a virtual display (tools/run-dialog-test.sh); without
// VANTREL_DIALOG_TEST=1 it is skipped.
//
// WineDialog.OpenForAPerson opens the dialog on the person's own display and waits for them
// (VANTREL_DIALOG_MANUAL=1, tools/run-dialog-test.sh --manual).
#include "SimControl.h"

#include "platform/Win32DialogDriver.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using UserIFctFn = void (*)(std::int32_t code, void* record);

constexpr int kUserIFctOrdinal = 2;
constexpr std::int32_t kShowHardwareDialog = 2;
constexpr wchar_t kDialogCaption[] = L"Hardware-Settings";

// The boxes: two multiplexed boxes of the kinds whose analog inputs have a gain stage.
constexpr std::uint32_t kFirstModule = 2;
constexpr std::uint32_t kSecondModule = 6;

// The host's records, as the host lays them out (packed, little-endian, 8-bit texts).
// The dialog request: flow at 0; board name at 12 and kind name at 29, 17 bytes each; the output
// channel list's address at 46, the input channel list's at 54.
constexpr std::size_t kRequestFlow = 0;
constexpr std::size_t kRequestBoardName = 12;
constexpr std::size_t kRequestKindName = 29;
constexpr std::size_t kRequestOutputList = 46;
constexpr std::size_t kRequestInputList = 54;
constexpr std::size_t kRequestSize = 62;
constexpr std::size_t kNameSize = 17;
// A channel list: the entry count at 4, the entries' address at 12.
constexpr std::size_t kListCount = 4;
constexpr std::size_t kListEntries = 12;
constexpr std::size_t kListSize = 20;
// An entry, 42 bytes: 1 when offered at 0, the channel number at 4, the name at 8.
constexpr std::size_t kEntryOffered = 0;
constexpr std::size_t kEntryNumber = 4;
constexpr std::size_t kEntryName = 8;
constexpr std::size_t kEntrySize = 42;

constexpr std::uint32_t kFlowInputs = 1;
constexpr std::uint32_t kFlowOutputs = 2;

template <typename T> void Put(std::vector<unsigned char>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

void PutName(std::vector<unsigned char>& bytes, std::size_t at, const std::string& name) {
    std::memset(bytes.data() + at, 0, kNameSize);
    std::memcpy(bytes.data() + at, name.data(), std::min(name.size(), kNameSize));
}

// A name field: up to its terminator, or all 17 bytes without one.
std::string NameAt(const std::vector<unsigned char>& bytes, std::size_t at) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(begin, strnlen(begin, kNameSize));
}

struct HostChannel {
    bool offered = true;
    std::uint32_t number = 0;
    std::string name;
};

// A dialog request of the host with its channel lists, all in the host's memory layout.
class HostDialogRequest {
public:
    HostDialogRequest(std::uint32_t flow, const std::string& board, const std::string& kind,
                      const std::vector<HostChannel>& inputs)
        : m_request(kRequestSize), m_inputList(kListSize), m_outputList(kListSize),
          m_inputEntries(kEntrySize * std::max<std::size_t>(inputs.size(), 1)) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::size_t at = i * kEntrySize;
            Put<std::uint32_t>(m_inputEntries, at + kEntryOffered, inputs[i].offered ? 1 : 0);
            Put<std::uint32_t>(m_inputEntries, at + kEntryNumber, inputs[i].number);
            PutName(m_inputEntries, at + kEntryName, inputs[i].name);
        }
        Put<std::uint32_t>(m_inputList, kListCount, static_cast<std::uint32_t>(inputs.size()));
        Put<void*>(m_inputList, kListEntries, m_inputEntries.data());
        Put<std::uint32_t>(m_outputList, kListCount, 0);
        Put<void*>(m_outputList, kListEntries, nullptr);
        Put<std::uint32_t>(m_request, kRequestFlow, flow);
        PutName(m_request, kRequestBoardName, board);
        PutName(m_request, kRequestKindName, kind);
        Put<void*>(m_request, kRequestOutputList, m_outputList.data());
        Put<void*>(m_request, kRequestInputList, m_inputList.data());
    }

    void* Record() { return m_request.data(); }
    std::string BoardName() const { return NameAt(m_request, kRequestBoardName); }
    std::string KindName() const { return NameAt(m_request, kRequestKindName); }

private:
    std::vector<unsigned char> m_request;
    std::vector<unsigned char> m_inputList;
    std::vector<unsigned char> m_outputList;
    std::vector<unsigned char> m_inputEntries;
};

LPCSTR Ordinal(int ordinal) {
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal));
}

template <typename Fn> Fn Export(HMODULE module, int ordinal) {
    void* address = reinterpret_cast<void*>(GetProcAddress(module, Ordinal(ordinal)));
    return reinterpret_cast<Fn>(address);
}

// Where the screenshot goes: VANTREL_DIALOG_SCREENSHOT, or hardware-dialog.bmp in the current
// folder (the test host's, in the build tree).
std::wstring ScreenshotPath() {
    const char* path = std::getenv("VANTREL_DIALOG_SCREENSHOT");
    const std::string p = path != nullptr && *path != '\0' ? path : "hardware-dialog.bmp";
    return std::wstring(p.begin(), p.end());
}

const std::vector<HostChannel> kAnalogInputs{
    {true, 0, "Druck"}, {true, 1, "Temperatur"}, {false, 2, "Reserve"}};

class WineDialog : public ::testing::Test {
protected:
    void SetUp() override {
        const bool manual =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "OpenForAPerson";
        if (manual ? !dialogtest::Enabled("VANTREL_DIALOG_MANUAL") : !dialogtest::Enabled())
            GTEST_SKIP() << (manual ? "for a person: VANTREL_DIALOG_MANUAL=1"
                                    : "needs a display: VANTREL_DIALOG_TEST=1");
        driver = LoadLibraryW(L"vantrelgpi.dll");
        ASSERT_NE(driver, nullptr) << "LoadLibraryW failed with error " << GetLastError();
        userIFct = Export<UserIFctFn>(driver, kUserIFctOrdinal);
        reset = Export<simcontrol::ResetFn>(driver, simcontrol::kResetOrdinal);
        addBox = Export<simcontrol::AddBoxFn>(driver, simcontrol::kAddBoxOrdinal);
        inputSettings = Export<simcontrol::InputSettingsFn>(driver, simcontrol::kInputSettingsOrdinal);
        controlId = Export<simcontrol::DialogControlIdFn>(driver, simcontrol::kDialogControlIdOrdinal);
        ASSERT_TRUE(userIFct && reset && addBox && inputSettings && controlId) << "an export is missing";
        ASSERT_EQ(reset(), 1);
        ASSERT_EQ(addBox(kFirstModule), 0);
        ASSERT_EQ(addBox(kSecondModule), 1);
    }

    int Id(const wchar_t* name) const {
        const int id = controlId(name);
        EXPECT_GE(id, 0) << "the dialog has no control named " << std::string(name, name + wcslen(name));
        return id;
    }

    simcontrol::InputChannelRecord Input(std::int32_t slot, std::int32_t kind, std::int32_t channel) const {
        simcontrol::InputChannelRecord record;
        EXPECT_EQ(inputSettings(slot, kind, channel, &record), 1);
        return record;
    }

    // The host asks for the dialog for `request`; a person takes `steps` on it and ends it.
    void ShowTo(HostDialogRequest& request, const std::function<void(HWND)>& steps) {
        dialogtest::DialogDriver person(kDialogCaption, steps);
        userIFct(kShowHardwareDialog, request.Record());
        person.Join();
        EXPECT_TRUE(person.Shown()) << "the dialog did not show";
        EXPECT_TRUE(person.Ended()) << "the dialog did not end by the person's steps";
    }

    HMODULE driver = nullptr;
    UserIFctFn userIFct = nullptr;
    simcontrol::ResetFn reset = nullptr;
    simcontrol::AddBoxFn addBox = nullptr;
    simcontrol::InputSettingsFn inputSettings = nullptr;
    simcontrol::DialogControlIdFn controlId = nullptr;
};

// Asked for an analog input of the first box, the person picks the second box, sets the first
// offered channel's gain to 4x and presses OK: the second box's record of that channel holds the
// gain, the first box's is untouched, and the host is told the board and kind chosen.
TEST_F(WineDialog, APersonSetsTheGainOfAChannelOfTheSecondBox) {
    const int notebook = Id(L"TabNotebook");
    const int board = Id(L"BoardHandle");
    const int cardType = Id(L"lCardType");
    const int channel = Id(L"ComboBox3");
    const int gain = Id(L"Gain");
    const int ok = Id(L"OKButton");
    const simcontrol::InputChannelRecord firstBefore = Input(0, 0, 0);
    ASSERT_EQ(firstBefore.gainIndex, 0u);

    HostDialogRequest request(kFlowInputs, "USB-Plano_0", "analog_in1", kAnalogInputs);
    bool screenshot = false;
    dialogtest::DialogDriver person(kDialogCaption, [&](HWND d) {
        HWND tabs = GetDlgItem(d, notebook);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1) << "an input's dialog opens on its page";
        EXPECT_EQ(dialogtest::TabCaption(tabs, 1), L"Inputs");
        EXPECT_EQ(dialogtest::ComboItems(GetDlgItem(d, channel)),
                  (std::vector<std::wstring>{L"Druck", L"Temperatur"}));
        EXPECT_TRUE(dialogtest::IsShown(d, gain));

        dialogtest::ClickTab(d, notebook, 0);
        EXPECT_TRUE(dialogtest::IsShown(d, board));
        EXPECT_FALSE(dialogtest::IsShown(d, gain));
        HWND boards = GetDlgItem(d, board);
        EXPECT_EQ(dialogtest::ComboItems(boards),
                  (std::vector<std::wstring>{L"USB-Plano_0", L"USB-Plano_1"}));
        dialogtest::PickComboItem(d, board, 1);
        EXPECT_EQ(dialogtest::Text(GetDlgItem(d, cardType)), L"USB Plano M06");

        dialogtest::ClickTab(d, notebook, 1);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
        ASSERT_TRUE(dialogtest::IsShown(d, gain));
        ASSERT_TRUE(dialogtest::IsUsable(d, gain));
        HWND gains = GetDlgItem(d, gain);
        const int fourfold = dialogtest::ComboIndexOf(gains, L"4x");
        ASSERT_GE(fourfold, 0);
        dialogtest::PickComboItem(d, gain, fourfold);
        EXPECT_EQ(SendMessageW(gains, CB_GETCURSEL, 0, 0), fourfold);

        screenshot = dialogtest::SaveScreenshot(d, ScreenshotPath());
        dialogtest::Click(d, ok);
    });
    userIFct(kShowHardwareDialog, request.Record());
    person.Join();
    ASSERT_TRUE(person.Shown()) << "the dialog did not show";
    EXPECT_TRUE(person.Ended()) << "the dialog did not end by its OK button";
    EXPECT_TRUE(screenshot);

    EXPECT_EQ(request.BoardName(), "USB-Plano_1");
    EXPECT_EQ(request.KindName(), "analog_in1");
    EXPECT_EQ(Input(1, 0, 0).gainIndex, 2u);
    const simcontrol::InputChannelRecord firstAfter = Input(0, 0, 0);
    EXPECT_EQ(firstAfter.gainIndex, firstBefore.gainIndex);
    EXPECT_EQ(firstAfter.polarity, firstBefore.polarity);
}

// Every caption of every page fits its control as the dialog draws it with its own font: asked
// for an input, the General page, the Inputs page with each counter sheet; asked for an output,
// the Outputs page; and the captions that no page shows. The General page shows the version that
// the build gave the driver's file.
TEST_F(WineDialog, EveryCaptionOfEveryPageFitsItsControl) {
    const int notebook = Id(L"TabNotebook");
    const int counterSheets = Id(L"PageControl1");
    const int dllVersion = Id(L"lDLLVersion");
    const int cancel = Id(L"CancelButton");
    std::vector<std::string> misfits;
    std::vector<std::pair<std::string, std::size_t>> pages; // each page with the captions it shows
    const auto measure = [&](HWND d, const char* page, bool shownOnly) {
        std::vector<HWND> measured;
        for (const std::string& m : dialogtest::CaptionsThatDoNotFit(d, shownOnly, &measured))
            if (std::find(misfits.begin(), misfits.end(), m) == misfits.end()) misfits.push_back(m);
        pages.emplace_back(page, measured.size());
    };
    std::wstring versionShown;

    HostDialogRequest inputs(kFlowInputs, "USB-Plano_0", "analog_in1", kAnalogInputs);
    ShowTo(inputs, [&](HWND d) {
        measure(d, "Inputs, sheet Counter", true);
        dialogtest::ClickTab(d, counterSheets, 1);
        EXPECT_EQ(SendMessageW(GetDlgItem(d, counterSheets), TCM_GETCURSEL, 0, 0), 1);
        measure(d, "Inputs, sheet Inkrementalcounter", true);
        dialogtest::ClickTab(d, notebook, 0);
        EXPECT_EQ(SendMessageW(GetDlgItem(d, notebook), TCM_GETCURSEL, 0, 0), 0);
        measure(d, "General", true);
        versionShown = dialogtest::Text(GetDlgItem(d, dllVersion));
        measure(d, "every caption, shown or not", false);
        dialogtest::Click(d, cancel);
    });
    HostDialogRequest outputs(kFlowOutputs, "USB-Plano_0", "analog_out1", {});
    ShowTo(outputs, [&](HWND d) {
        EXPECT_EQ(dialogtest::TabCaption(GetDlgItem(d, notebook), 1), L"Outputs");
        measure(d, "Outputs", true);
        dialogtest::Click(d, cancel);
    });

    ASSERT_EQ(pages.size(), 5u);
    for (const auto& [page, captions] : pages)
        EXPECT_GE(captions, 8u) << page << ": too few captions shown";
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " captions do not fit their controls:\n"
                                 << ::testing::PrintToString(misfits);
    EXPECT_EQ(versionShown, std::wstring(VANTREL_VERSION_TEXT));
}

// The dialog for a person on their own display; after OK, what it stored.
TEST_F(WineDialog, OpenForAPerson) {
    HostDialogRequest request(kFlowInputs, "USB-Plano_0", "analog_in1", kAnalogInputs);
    std::cout << "The dialog is open; close it with OK or Cancel." << std::endl;
    userIFct(kShowHardwareDialog, request.Record());
    std::cout << "board: " << request.BoardName() << ", kind: " << request.KindName() << "\n";
    for (std::int32_t slot = 0; slot < 2; ++slot)
        for (std::int32_t position = 0; position < 2; ++position) {
            const simcontrol::InputChannelRecord r = Input(slot, 0, position);
            std::cout << "board " << slot << " analog channel " << position << ": gain index " << r.gainIndex
                      << ", polarity " << r.polarity << "\n";
        }
    std::cout << std::flush;
}

} // namespace
