// A form shown as the real Win32 dialog and driven as a person drives it, under wine on a
// virtual display (tools/run-dialog-test.sh). Without VANTREL_DIALOG_TEST=1 the cases are skipped.
#include "platform/win32/Win32FormDialog.h"
#include "platform/Forms.h"

#include "platform/Win32DialogDriver.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plat::win32::ControlId;

constexpr wchar_t kCaption[] = L"Form dialog test";

// A notebook of two pages; on the second a page control of two sheets, the second disabled.
struct TestForm : plat::TForm {
    TestForm() : plat::TForm(u"Form dialog test") {
        ClientWidth = 220;
        ClientHeight = 150;
        Shown.Visible = true;
        Hidden.Visible = false;
        Sheets.Sheets[1].Enabled = false;
        Ok.Default = true;
        Cancel.Cancel = true;
        Pick.OnChange = [this] {
            ++pickChanges;
            Shown.Caption = Pick.Text();
            Tick.Enabled = Pick.ItemIndex() != 2;
            Name.Text = u"longer than four"; // the program's texts are not cut
            Typed.SetItems({u"one", u"two", u"three"});
            Typed.SetText(u"three");
            Tick.Checked = false;
        };
        Typed.OnChange = [this] { ++typedChanges; };
        Book.OnChange = [this](std::int32_t, bool& allow) {
            allow = bookAsked++ > 0; // the first change is refused
        };
        Sheets.OnChange = [this] { ++sheetChanges; };
        Ok.OnClick = [this] { ModalResult = plat::kMrOk; };
        Cancel.OnClick = [this] {
            ++cancelClicks;
            ModalResult = 7;
        };
        Swap.OnClick = [this] { Book.MovePage(1, 0); };
    }

    plat::TTabbedNotebook Book{*this, u"Book", {nullptr, 0, 5, 5, 210, 115}, {u"First", u"Second"}};
    plat::TComboBox Pick{
        *this, u"Pick", {&Book, 0, 15, 25, 80, 12}, plat::TComboStyle::DropDownList, {u"a", u"b", u"c"}, 0};
    plat::TLabel Shown{*this, u"Shown", {&Book, 0, 105, 27, 80, 8}, u"a"};
    plat::TLabel Hidden{*this, u"Hidden", {&Book, 0, 105, 40, 80, 8}, u"hidden"};
    plat::TEdit Name{*this, u"Name", {&Book, 0, 15, 45, 80, 12}, u"abc", 4};
    plat::TCheckBox Tick{*this, u"Tick", {&Book, 0, 15, 65, 80, 10}, u"Tick"};
    plat::TComboBox Typed{
        *this, u"Typed", {&Book, 1, 15, 25, 80, 12}, plat::TComboStyle::DropDown, {u"one", u"two"}};
    plat::TPageControl Sheets{
        *this, u"Sheets", {&Book, 1, 15, 45, 190, 65}, {{u"s0", u"Zero"}, {u"s1", u"One"}}};
    plat::TLabel OnZero{*this, u"OnZero", {&Sheets, 0, 25, 65, 80, 8}, u"zero"};
    plat::TEdit OnOne{*this, u"OnOne", {&Sheets, 1, 25, 65, 80, 12}, u""};
    plat::TButton Ok{*this, u"Ok", {nullptr, 0, 105, 128, 50, 14}, u"OK"};
    plat::TButton Cancel{*this, u"Cancel", {nullptr, 0, 160, 128, 50, 14}, u"Cancel"};
    plat::TButton Swap{*this, u"Swap", {nullptr, 0, 5, 128, 50, 14}, u"Swap"};

    int Id(const plat::TControl& c) const { return ControlId(*this, c); }

    int pickChanges = 0;
    int typedChanges = 0;
    int bookAsked = 0;
    int sheetChanges = 0;
    int cancelClicks = 0;
};

class WineFormDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dialogtest::Enabled()) GTEST_SKIP() << "needs a display: VANTREL_DIALOG_TEST=1";
    }
};

TEST(Win32FormDialog, ControlIdsFollowTheCreationOrder) {
    TestForm form;
    EXPECT_EQ(form.Id(form.Book), plat::win32::kFirstControlId);
    EXPECT_EQ(form.Id(form.Cancel), plat::win32::kFirstControlId + 11);
    plat::TForm other(u"other");
    plat::TLabel stranger(other, u"x", {}, u"x");
    EXPECT_EQ(form.Id(stranger), -1);
}

// The windows show the form, and after each of the person's actions show it again; what the
// program changes raises no event of its own.
TEST_F(WineFormDialog, WindowsFollowTheFormAfterEachUserAction) {
    TestForm form;
    dialogtest::DialogDriver driver(kCaption, [&](HWND d) {
        EXPECT_EQ(dialogtest::Text(d), kCaption);
        HWND book = GetDlgItem(d, form.Id(form.Book));
        EXPECT_EQ(dialogtest::TabCaption(book, 0), L"First");
        EXPECT_EQ(dialogtest::TabCaption(book, 1), L"Second");
        EXPECT_EQ(SendMessageW(book, TCM_GETCURSEL, 0, 0), 0);
        HWND pick = GetDlgItem(d, form.Id(form.Pick));
        EXPECT_EQ(dialogtest::ComboItems(pick), (std::vector<std::wstring>{L"a", L"b", L"c"}));
        EXPECT_EQ(SendMessageW(pick, CB_GETCURSEL, 0, 0), 0);
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.Pick)));
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.Hidden)));
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.Typed))); // on the second page
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.OnZero)));
        EXPECT_EQ(dialogtest::Text(GetDlgItem(d, form.Id(form.Name))), L"abc");

        dialogtest::Click(d, form.Id(form.Tick));
        EXPECT_EQ(SendMessageW(GetDlgItem(d, form.Id(form.Tick)), BM_GETCHECK, 0, 0), BST_CHECKED);
        // Typed into the edit: the form keeps MaxLength characters, and so does the window.
        SendMessageW(GetDlgItem(d, form.Id(form.Name)), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abcdef"));
        EXPECT_EQ(dialogtest::Text(GetDlgItem(d, form.Id(form.Name))), L"abcd");

        dialogtest::PickComboItem(d, form.Id(form.Pick), 2);
        EXPECT_EQ(dialogtest::Text(GetDlgItem(d, form.Id(form.Shown))), L"c");
        EXPECT_FALSE(dialogtest::IsUsable(d, form.Id(form.Tick)));
        EXPECT_EQ(dialogtest::Text(GetDlgItem(d, form.Id(form.Name))), L"longer than four");
        EXPECT_EQ(SendMessageW(GetDlgItem(d, form.Id(form.Tick)), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        HWND typed = GetDlgItem(d, form.Id(form.Typed));
        EXPECT_EQ(dialogtest::ComboItems(typed), (std::vector<std::wstring>{L"one", L"two", L"three"}));
        EXPECT_EQ(dialogtest::Text(typed), L"three");

        // Refused: the old tab comes back; then granted.
        dialogtest::ClickTab(d, form.Id(form.Book), 1);
        EXPECT_EQ(SendMessageW(book, TCM_GETCURSEL, 0, 0), 0);
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.Pick)));
        dialogtest::ClickTab(d, form.Id(form.Book), 1);
        EXPECT_EQ(SendMessageW(book, TCM_GETCURSEL, 0, 0), 1);
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.Pick)));
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.Typed)));
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.OnZero)));
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.OnOne)));

        // The disabled sheet shows its controls disabled.
        dialogtest::ClickTab(d, form.Id(form.Sheets), 1);
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.OnZero)));
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.OnOne)));
        EXPECT_FALSE(dialogtest::IsUsable(d, form.Id(form.OnOne)));

        // Typed into the drop-down's own field, over its whole text: three keys, three events.
        HWND field = FindWindowExW(typed, nullptr, L"Edit", nullptr);
        ASSERT_NE(field, nullptr);
        SendMessageW(field, EM_SETSEL, 0, -1);
        for (wchar_t key : std::wstring(L"two"))
            SendMessageW(field, WM_CHAR, key, 1);
        EXPECT_EQ(dialogtest::Text(typed), L"two");

        // The pages change places: the tabs follow, the active position stays and shows the
        // page now standing there.
        dialogtest::Click(d, form.Id(form.Swap));
        EXPECT_EQ(dialogtest::TabCaption(book, 0), L"Second");
        EXPECT_EQ(dialogtest::TabCaption(book, 1), L"First");
        EXPECT_EQ(SendMessageW(book, TCM_GETCURSEL, 0, 0), 1);
        EXPECT_TRUE(dialogtest::IsShown(d, form.Id(form.Pick)));
        EXPECT_FALSE(dialogtest::IsShown(d, form.Id(form.Typed)));

        // Enter: the default button.
        PostMessageW(d, WM_KEYDOWN, VK_RETURN, 0);
    });
    plat::win32::RunModalDialog(form);
    driver.Join();
    EXPECT_TRUE(driver.Shown());
    EXPECT_TRUE(driver.Ended());
    EXPECT_EQ(form.ModalResult, plat::kMrOk);
    EXPECT_EQ(form.pickChanges, 1);
    EXPECT_EQ(form.Pick.ItemIndex(), 2);
    EXPECT_EQ(form.Name.Text, u"longer than four");
    EXPECT_FALSE(form.Tick.Checked);
    EXPECT_EQ(form.bookAsked, 2);
    EXPECT_EQ(form.Book.PageIndex(), 1);
    EXPECT_EQ(form.Book.ActivePage(), 0);
    EXPECT_EQ(form.sheetChanges, 1);
    EXPECT_EQ(form.Sheets.ActivePageIndex, 1);
    EXPECT_EQ(form.typedChanges, 3) << "only the typing is the person's";
    EXPECT_EQ(form.Typed.Text(), u"two");
    EXPECT_EQ(form.Typed.ItemIndex(), 1);
}

// The ways out: Enter clicks the default button, Escape the cancel button, the close command
// closes the form without a click.
TEST_F(WineFormDialog, EnterEscapeAndTheCloseCommand) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM key;
        std::int32_t result;
        int cancelClicks;
    };
    for (const Case& c :
         {Case{"Enter", WM_KEYDOWN, VK_RETURN, plat::kMrOk, 0}, Case{"Escape", WM_KEYDOWN, VK_ESCAPE, 7, 1},
          Case{"close", WM_CLOSE, 0, plat::kMrCancel, 0},
          Case{"close box", WM_SYSCOMMAND, SC_CLOSE, plat::kMrCancel, 0}}) {
        SCOPED_TRACE(c.name);
        TestForm form;
        dialogtest::DialogDriver driver(kCaption, [&](HWND d) { PostMessageW(d, c.message, c.key, 0); });
        EXPECT_EQ(form.ShowModal(), c.result);
        driver.Join();
        EXPECT_TRUE(driver.Ended());
        EXPECT_EQ(form.cancelClicks, c.cancelClicks);
    }
}

// The caption check names each caption that its control cannot hold as the dialog draws it: a
// static text that wraps beyond its height, one cut at a word wider than it, a check box's and a
// button's text wider than their room; a hidden one only when hidden ones are asked for. What
// fits (also on two lines where the height holds them) is not named.
TEST_F(WineFormDialog, TheCaptionCheckNamesWhatDoesNotFit) {
    struct CaptionForm : plat::TForm {
        CaptionForm() : plat::TForm(u"Form dialog test") {
            ClientWidth = 220;
            ClientHeight = 110;
            hidden.Visible = false;
            ok.OnClick = [this] { ModalResult = plat::kMrOk; };
        }
        plat::TLabel fits{*this, u"fits", {nullptr, 0, 5, 5, 150, 8}, u"Fits in one line"};
        plat::TLabel wraps{*this, u"wraps", {nullptr, 0, 5, 15, 40, 8}, u"Timestamp resolution"};
        plat::TLabel cut{*this, u"cut", {nullptr, 0, 5, 25, 20, 8}, u"Counterresolution"};
        plat::TLabel twoLines{*this, u"twoLines", {nullptr, 0, 5, 35, 45, 20}, u"Two lines of room"};
        plat::TLabel hidden{*this, u"hidden", {nullptr, 0, 120, 15, 20, 8}, u"Hidden and narrow"};
        plat::TCheckBox narrowTick{
            *this, u"narrowTick", {nullptr, 0, 5, 58, 40, 10}, u"Activate reset input"};
        plat::TCheckBox tick{*this, u"tick", {nullptr, 0, 5, 70, 150, 10}, u"Clear counter on start"};
        plat::TButton narrow{*this, u"narrow", {nullptr, 0, 5, 88, 20, 14}, u"Cancel"};
        plat::TButton ok{*this, u"ok", {nullptr, 0, 160, 88, 50, 14}, u"OK"};
    } form;
    // The captions named, in sorted order.
    const auto named = [](const std::vector<std::string>& misfits) {
        std::vector<std::string> captions;
        for (const std::string& m : misfits)
            captions.push_back(m.substr(0, m.find("\" (") + 1));
        std::sort(captions.begin(), captions.end());
        return captions;
    };
    std::vector<std::string> shown, all;
    dialogtest::DialogDriver driver(kCaption, [&](HWND d) {
        shown = dialogtest::CaptionsThatDoNotFit(d, true);
        all = dialogtest::CaptionsThatDoNotFit(d, false);
        dialogtest::Click(d, ControlId(form, form.ok));
    });
    plat::win32::RunModalDialog(form);
    driver.Join();
    ASSERT_TRUE(driver.Shown());
    EXPECT_EQ(named(shown), (std::vector<std::string>{"\"Activate reset input\"", "\"Cancel\"",
                                                      "\"Counterresolution\"", "\"Timestamp resolution\""}))
        << ::testing::PrintToString(shown);
    EXPECT_EQ(named(all),
              (std::vector<std::string>{"\"Activate reset input\"", "\"Cancel\"", "\"Counterresolution\"",
                                        "\"Hidden and narrow\"", "\"Timestamp resolution\""}))
        << ::testing::PrintToString(all);
    for (const std::string& m : shown) {
        EXPECT_NE(m.find(" pixels, has "), std::string::npos) << m;
        if (m.rfind("\"Timestamp resolution\"", 0) == 0) {
            EXPECT_NE(m.find("(static text): wraps to 2 lines; one line needs "), std::string::npos) << m;
        }
    }
}

// A handler's failure ends the dialog and reaches the caller once the window is gone.
TEST_F(WineFormDialog, AHandlersFailureEndsTheDialogAndIsRaisedAfterIt) {
    TestForm form;
    form.Ok.OnClick = [] { throw std::runtime_error("handler failed"); };
    dialogtest::DialogDriver driver(kCaption, [&](HWND d) { dialogtest::Click(d, form.Id(form.Ok)); });
    EXPECT_THROW(plat::win32::RunModalDialog(form), std::runtime_error);
    driver.Join();
    EXPECT_TRUE(driver.Ended());
    EXPECT_EQ(FindWindowW(L"#32770", kCaption), nullptr);
}

} // namespace
