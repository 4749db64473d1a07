// Forms and their controls: our own small form library in place of the platform's.
//
// A form is a model of its controls: a combo box's item list, selected index (-1 for none) and
// text, an edit's text, a check box's ticked state, every control's enabled and visible flags, a
// label's caption, a list box's items, a notebook's page order and active page. The program
// changes these values freely and no change event follows; events come only from the user's
// actions (the User... operations), which a presentation calls when a person acts on the window,
// and which a test calls to act as the person.
//
// The presentation is the platform's: RunModalForm shows a form modally and returns when it is
// closed. On Windows it is a real modal dialog built from the controls' placements; the simulated
// platform hands the form to the test that plays the user (sim/SimForms.h).
//
// Errors: a conversion of a text to an integer that fails (StrToInt) raises EConvertError. A user
// action whose handler raises it ends there; the form shows the error's message in a message box,
// as the platform does for an unhandled conversion error, and stays open. No other exception
// leaves a handler.
//
// Threads: a form and its controls belong to the one thread that shows them; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class TForm;

// The modal results.
inline constexpr std::int32_t kMrNone = 0;
inline constexpr std::int32_t kMrOk = 1;
inline constexpr std::int32_t kMrCancel = 2;

// The platform's conversion error; what() is its message in UTF-8 (the texts are ASCII).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(std::u16string text);
    const std::u16string& Text() const { return m_text; }

private:
    std::u16string m_text;
};

// A decimal integer of the 32-bit signed range: optional blanks around it, an optional sign and at
// least one digit. Anything else raises EConvertError with the message "'<text>' is not a valid
// integer value".
std::int32_t StrToInt(std::u16string_view text);
// A 64-bit value: the same rule and message, the range of std::int64_t.
std::int64_t StrToInt64(std::u16string_view text);

enum class TControlKind : std::uint8_t {
    Label,
    Edit,
    ComboBox,
    CheckBox,
    ListBox,
    Button,
    GroupBox,
    TabbedNotebook, // pages with tabs, the pages in an order of their own
    PageControl,    // tab sheets
};

// Where a control stands, in dialog units of the form's client area: on the form itself (Parent
// nil), on page `Page` of a notebook (the page's number, whatever position it holds), or on sheet
// `Page` of a page control.
struct TPlacement {
    const class TControl* Parent = nullptr;
    std::int32_t Page = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// The base of every control: registered with its form at construction, in creation order, which
// is the tab order.
class TControl {
public:
    TControl(TForm& owner, TControlKind kind, std::u16string name, TPlacement placement);
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    virtual ~TControl() = default;

    TForm& Owner() const { return m_owner; }
    TControlKind Kind() const { return m_kind; }
    const std::u16string& Name() const { return m_name; }
    const TPlacement& Placement() const { return m_placement; }

    bool Enabled = true;
    bool Visible = true;

private:
    TForm& m_owner;
    TControlKind m_kind;
    std::u16string m_name;
    TPlacement m_placement;
};

class TLabel : public TControl {
public:
    TLabel(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption);
    std::u16string Caption;
};

class TGroupBox : public TControl {
public:
    TGroupBox(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption);
    std::u16string Caption;
};

class TEdit : public TControl {
public:
    TEdit(TForm& owner, std::u16string name, TPlacement placement, std::u16string text,
          std::int32_t maxLength = 0);
    std::u16string Text;
    // The most characters the user may type; 0 for no limit. The program's own texts are not cut.
    std::int32_t MaxLength = 0;

    // The user types `text` in place of the edit's text: cut to MaxLength characters.
    void UserType(std::u16string_view text);
};

class TCheckBox : public TControl {
public:
    TCheckBox(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption);
    std::u16string Caption;
    bool Checked = false;

    // The user ticks or clears the box.
    void UserSetChecked(bool checked);
};

class TListBox : public TControl {
public:
    TListBox(TForm& owner, std::u16string name, TPlacement placement);
    std::vector<std::u16string> Items;
};

class TButton : public TControl {
public:
    TButton(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption);
    std::u16string Caption;
    bool Default = false; // the Enter key clicks it
    bool Cancel = false;  // the Escape key clicks the first such button
    std::function<void()> OnClick;

    void UserClick();
};

enum class TComboStyle : std::uint8_t {
    DropDownList, // a choice from the list only; its text is the selected item's, empty with none
    DropDown,     // a text field with a list: the user may also type a text
};

class TComboBox : public TControl {
public:
    TComboBox(TForm& owner, std::u16string name, TPlacement placement, TComboStyle style,
              std::vector<std::u16string> items = {}, std::int32_t itemIndex = -1);

    TComboStyle Style() const { return m_style; }
    const std::vector<std::u16string>& Items() const { return m_items; }
    std::int32_t ItemCount() const { return static_cast<std::int32_t>(m_items.size()); }
    // The position of the first item whose whole text equals `text`, letter case ignored; -1.
    std::int32_t IndexOf(std::u16string_view text) const;
    // Item `index`, or an empty text for an index outside the list.
    std::u16string Item(std::int32_t index) const;

    // Clearing or replacing the list leaves no selection and an empty text.
    void ClearItems();
    void AddItem(std::u16string text);
    void SetItems(std::vector<std::u16string> items);
    // Relabels item `index` (nothing outside the list); the selection stays, its text follows.
    void SetItem(std::int32_t index, std::u16string text);

    std::int32_t ItemIndex() const { return m_itemIndex; }
    // Selects item `index`; an index outside the list leaves no selection (and an empty text).
    void SetItemIndex(std::int32_t index);

    // The text: a drop-down list's is its selected item's, empty with no selection; a drop-down's
    // is what stands in its text field.
    const std::u16string& Text() const { return m_text; }
    // A drop-down list selects the item IndexOf(text) (none when there is none); a drop-down takes
    // the text and selects IndexOf(text).
    void SetText(std::u16string_view text);

    std::function<void()> OnChange;

    // The user picks item `index` from the list (nothing for an index outside it).
    void UserSelect(std::int32_t index);
    // The user types `text` into a drop-down's field (nothing for a drop-down list).
    void UserType(std::u16string_view text);

private:
    TComboStyle m_style;
    std::vector<std::u16string> m_items;
    std::int32_t m_itemIndex = -1;
    std::u16string m_text;
};

// A notebook of pages with tabs. Pages are numbered by their creation (0, 1, ...); `Order` gives
// the page standing at each tab position; PageIndex is the active tab position.
class TTabbedNotebook : public TControl {
public:
    TTabbedNotebook(TForm& owner, std::u16string name, TPlacement placement,
                    std::vector<std::u16string> captions);

    std::int32_t PageCount() const { return static_cast<std::int32_t>(m_captions.size()); }
    const std::u16string& PageCaption(std::int32_t page) const;
    // The page at tab position `position`, -1 outside.
    std::int32_t PageAt(std::int32_t position) const;
    std::int32_t PageIndex() const { return m_pageIndex; }
    // The page shown: the one at the active position.
    std::int32_t ActivePage() const { return PageAt(m_pageIndex); }
    // Activates tab position `position` (nothing outside).
    void SetPageIndex(std::int32_t position);
    // Moves the page at position `from` to position `to` (the others close up); the active
    // position stays. Nothing when either lies outside.
    void MovePage(std::int32_t from, std::int32_t to);

    // Asked before the user's change to `newTab` (a position); AllowChange false refuses it.
    std::function<void(std::int32_t newTab, bool& allowChange)> OnChange;

    // The user clicks the tab at `position`: true when the change took place.
    bool UserSelectTab(std::int32_t position);

private:
    std::vector<std::u16string> m_captions;
    std::vector<std::int32_t> m_order;
    std::int32_t m_pageIndex = 0;
};

// A page control: tab sheets, one active. A disabled sheet disables the controls on it.
class TPageControl : public TControl {
public:
    struct TTabSheet {
        std::u16string Name;
        std::u16string Caption;
        bool Enabled = true;
    };

    TPageControl(TForm& owner, std::u16string name, TPlacement placement, std::vector<TTabSheet> sheets);

    std::vector<TTabSheet> Sheets;
    std::int32_t ActivePageIndex = 0;

    // Raised after the user's change of the active sheet.
    std::function<void()> OnChange;

    // The user clicks the tab of sheet `index` (nothing outside, or for the active one).
    void UserSelectPage(std::int32_t index);
};

// A form: a caption, a client area, its controls in creation order, and the modal result.
class TForm {
public:
    explicit TForm(std::u16string caption);
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    virtual ~TForm() = default;

    std::u16string Caption;
    std::int32_t ClientWidth = 0; // dialog units
    std::int32_t ClientHeight = 0;

    // Every control of the form in creation order, its static captions included.
    const std::vector<TControl*>& Controls() const { return m_controls; }
    // A static caption owned by the form itself.
    TLabel& AddStaticText(TPlacement placement, std::u16string caption);

    // Shows the form modally: ModalResult := none, OnShow, then the platform's modal loop until
    // ModalResult is set. The modal result.
    std::int32_t ShowModal();
    std::int32_t ModalResult = kMrNone;
    // Ends the modal loop: ModalResult := cancel unless a result is set already.
    void Close();

    std::function<void()> OnShow;

    // Runs one handler of a user action: a conversion error it raises is shown to the user in a
    // message box and ends the handler. Used by the controls' User... operations.
    void RunUserAction(const std::function<void()>& action);

private:
    friend class TControl;
    void Register(TControl& control) { m_controls.push_back(&control); }

    std::vector<TControl*> m_controls;
    std::vector<std::unique_ptr<TLabel>> m_staticTexts;
};

// The platform's modal loop for `form`: shows it and returns when its ModalResult is set (or when
// the window is closed by its own close command, which calls Close). The form's OnShow has run.
void RunModalForm(TForm& form);

} // namespace plat
