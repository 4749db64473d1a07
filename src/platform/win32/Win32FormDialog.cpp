// A form of our form library as a real modal Win32 dialog, built from an in-memory template.
#include "platform/win32/Win32FormDialog.h"

#include "platform/win32/ThisModule.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace plat::win32 {

namespace {

// The predefined window classes of a dialog template, by their atoms.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kListBoxAtom = 0x0083;
constexpr WORD kComboBoxAtom = 0x0085;

// The extra height of a combo box in the template: its dropped-down list.
constexpr std::int32_t kComboListHeight = 80;

// The highest control id a template item can hold.
constexpr std::size_t kMostControls = 0xFFFF - kFirstControlId;

std::wstring Wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return std::u16string(text.begin(), text.end());
}

void SetWindowTextIfOther(HWND window, std::u16string_view text) {
    if (WindowText(window) != text) ::SetWindowTextW(window, Wide(text).c_str());
}

LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(window, message, wParam, lParam);
}

// An index (possibly -1 for none) as a message's WPARAM.
WPARAM IndexParam(std::int32_t index) {
    return static_cast<WPARAM>(static_cast<std::intptr_t>(index));
}

LPARAM TextParam(const std::wstring& text) {
    return reinterpret_cast<LPARAM>(text.c_str());
}

// The theme library, loaded for the dialog's life when the system has one. Tab controls are drawn
// in the classic way: a themed tab's pane has a colour of its own that the captions and check
// boxes on it do not take, so they would stand on grey patches.
class ClassicTabs {
public:
    ClassicTabs() : m_module(::LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (m_module != nullptr)
            m_setWindowTheme = reinterpret_cast<SetWindowThemeFn>(
                reinterpret_cast<void*>(::GetProcAddress(m_module, "SetWindowTheme")));
    }
    ~ClassicTabs() {
        if (m_module != nullptr) ::FreeLibrary(m_module);
    }
    ClassicTabs(const ClassicTabs&) = delete;
    ClassicTabs& operator=(const ClassicTabs&) = delete;

    void Apply(HWND tabs) const {
        // A blank name matches no theme (an empty one is refused by some implementations).
        if (m_setWindowTheme != nullptr) m_setWindowTheme(tabs, L" ", L" ");
    }

private:
    using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    HMODULE m_module;
    SetWindowThemeFn m_setWindowTheme = nullptr;
};

// --- the model's view ---

const TTabbedNotebook& AsNotebook(const TControl& c) {
    return static_cast<const TTabbedNotebook&>(c);
}
const TPageControl& AsPageControl(const TControl& c) {
    return static_cast<const TPageControl&>(c);
}

// The control shows: Visible, on the active page or sheet of its parent, the parent showing.
bool Shown(const TControl& control) {
    if (!control.Visible) return false;
    const TPlacement& at = control.Placement();
    const TControl* parent = at.Parent;
    if (parent == nullptr) return true;
    if (parent->Kind() == TControlKind::TabbedNotebook && AsNotebook(*parent).ActivePage() != at.Page)
        return false;
    if (parent->Kind() == TControlKind::PageControl && AsPageControl(*parent).ActivePageIndex != at.Page)
        return false;
    return Shown(*parent);
}

// The control takes input: Enabled, its sheet enabled, its parent taking input.
bool Usable(const TControl& control) {
    if (!control.Enabled) return false;
    const TPlacement& at = control.Placement();
    const TControl* parent = at.Parent;
    if (parent == nullptr) return true;
    if (parent->Kind() == TControlKind::PageControl) {
        const auto& sheets = AsPageControl(*parent).Sheets;
        if (at.Page >= 0 && static_cast<std::size_t>(at.Page) < sheets.size() &&
            !sheets[static_cast<std::size_t>(at.Page)].Enabled)
            return false;
    }
    return Usable(*parent);
}

int Depth(const TControl& control) {
    int depth = 0;
    for (const TControl* p = control.Placement().Parent; p != nullptr && depth < 64;
         p = p->Placement().Parent)
        ++depth;
    return depth;
}

bool IsTabs(const TControl& control) {
    return control.Kind() == TControlKind::TabbedNotebook || control.Kind() == TControlKind::PageControl;
}

// The tab captions in tab order.
std::vector<std::u16string> TabCaptions(const TControl& control) {
    std::vector<std::u16string> captions;
    if (control.Kind() == TControlKind::TabbedNotebook) {
        const TTabbedNotebook& notebook = AsNotebook(control);
        for (std::int32_t position = 0; position < notebook.PageCount(); ++position)
            captions.push_back(notebook.PageCaption(notebook.PageAt(position)));
    } else {
        for (const TPageControl::TTabSheet& sheet : AsPageControl(control).Sheets)
            captions.push_back(sheet.Caption);
    }
    return captions;
}

std::int32_t ActiveTab(const TControl& control) {
    if (control.Kind() == TControlKind::TabbedNotebook) return AsNotebook(control).PageIndex();
    return AsPageControl(control).ActivePageIndex;
}

// The text a control's window is made with.
std::u16string InitialText(const TControl& control) {
    switch (control.Kind()) {
    case TControlKind::Label:
        return static_cast<const TLabel&>(control).Caption;
    case TControlKind::GroupBox:
        return static_cast<const TGroupBox&>(control).Caption;
    case TControlKind::CheckBox:
        return static_cast<const TCheckBox&>(control).Caption;
    case TControlKind::Button:
        return static_cast<const TButton&>(control).Caption;
    case TControlKind::Edit:
        return static_cast<const TEdit&>(control).Text;
    default:
        return {};
    }
}

// --- the template ---

// A dialog template in memory: WORDs from a DWORD-aligned start.
class TemplateWriter {
public:
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

    void Header(DWORD style, std::size_t items, const TForm& form) {
        Dword(style);
        Dword(0);
        Word(static_cast<WORD>(items));
        Coordinates({nullptr, 0, 0, 0, form.ClientWidth, form.ClientHeight});
        Word(0); // no menu
        Word(0); // the dialog class
        Text(form.Caption);
        Word(8);
        Text(u"MS Shell Dlg");
    }

    void Item(DWORD style, DWORD exStyle, const TPlacement& at, std::int32_t extraHeight, WORD id,
              WORD classAtom, std::wstring_view className, std::u16string_view text) {
        Align();
        Dword(style);
        Dword(exStyle);
        TPlacement box = at;
        box.Height = box.Height > std::numeric_limits<std::int16_t>::max() - extraHeight
                         ? std::numeric_limits<std::int16_t>::max()
                         : box.Height + extraHeight;
        Coordinates(box);
        Word(id);
        if (classAtom != 0) {
            Word(0xFFFF);
            Word(classAtom);
        } else {
            for (wchar_t c : className)
                Word(static_cast<WORD>(c));
            Word(0);
        }
        Text(text);
        Word(0); // no creation data
    }

private:
    void Word(WORD value) { m_words.push_back(value); }
    void Dword(DWORD value) {
        Word(static_cast<WORD>(value & 0xFFFFu));
        Word(static_cast<WORD>(value >> 16));
    }
    void Align() {
        if (m_words.size() % 2 != 0) Word(0);
    }
    void Text(std::u16string_view text) {
        for (char16_t c : text)
            if (c != 0) Word(static_cast<WORD>(c));
        Word(0);
    }
    static WORD Short(std::int32_t value) {
        const std::int32_t clamped = std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max());
        return static_cast<WORD>(static_cast<std::int16_t>(clamped));
    }
    void Coordinates(const TPlacement& at) {
        Word(Short(at.X));
        Word(Short(at.Y));
        Word(Short(std::max(at.Width, 0)));
        Word(Short(std::max(at.Height, 0)));
    }

    std::vector<WORD> m_words;
};

// --- the dialog ---

struct ControlWindow {
    TControl* control = nullptr;
    HWND window = nullptr;
    std::vector<std::u16string> items; // the items or tab captions the window holds
    std::int32_t limit = -1;           // an edit's applied MaxLength
};

class FormDialog {
public:
    explicit FormDialog(TForm& form) : m_form(form) {}

    void Run() {
        const std::vector<TControl*>& controls = m_form.Controls();
        if (controls.size() > kMostControls) {
            m_form.Close();
            return;
        }
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES};
        ::InitCommonControlsEx(&classes);
        TemplateWriter writer;
        BuildTemplate(writer);
        const INT_PTR result =
            ::DialogBoxIndirectParamW(ThisModule(), writer.Data(), ::GetActiveWindow(),
                                      &FormDialog::Procedure, reinterpret_cast<LPARAM>(this));
        if (m_failure) std::rethrow_exception(m_failure);
        // A dialog that could not be made (-1), or a window that went without a result.
        static_cast<void>(result);
        m_form.Close();
    }

private:
    // Controls in creation order (the tab order), then the group boxes, then the tab controls,
    // the most deeply nested first: the template's order is the windows' z-order, and a frame
    // must lie beneath what stands on it.
    void BuildTemplate(TemplateWriter& writer) {
        const std::vector<TControl*>& controls = m_form.Controls();
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i]->Kind() != TControlKind::GroupBox && !IsTabs(*controls[i])) order.push_back(i);
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i]->Kind() == TControlKind::GroupBox) order.push_back(i);
        std::vector<std::size_t> tabs;
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (IsTabs(*controls[i])) tabs.push_back(i);
        std::stable_sort(tabs.begin(), tabs.end(), [&](std::size_t a, std::size_t b) {
            return Depth(*controls[a]) > Depth(*controls[b]);
        });
        order.insert(order.end(), tabs.begin(), tabs.end());

        writer.Header(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT |
                          DS_CENTER,
                      order.size(), m_form);
        for (std::size_t i : order) {
            const TControl& c = *controls[i];
            DWORD style = WS_CHILD;
            if (Shown(c)) style |= WS_VISIBLE;
            if (!Usable(c)) style |= WS_DISABLED;
            DWORD exStyle = 0;
            std::int32_t extraHeight = 0;
            WORD atom = 0;
            std::wstring_view className;
            switch (c.Kind()) {
            case TControlKind::Label:
                atom = kStaticAtom;
                style |= SS_LEFT;
                break;
            case TControlKind::Edit:
                atom = kEditAtom;
                style |= WS_TABSTOP | ES_AUTOHSCROLL;
                exStyle |= WS_EX_CLIENTEDGE;
                break;
            case TControlKind::ComboBox:
                atom = kComboBoxAtom;
                style |= WS_TABSTOP | WS_VSCROLL;
                if (static_cast<const TComboBox&>(c).Style() == TComboStyle::DropDownList)
                    style |= CBS_DROPDOWNLIST;
                else
                    style |= CBS_DROPDOWN | CBS_AUTOHSCROLL;
                extraHeight = kComboListHeight;
                break;
            case TControlKind::CheckBox:
                atom = kButtonAtom;
                style |= WS_TABSTOP | BS_AUTOCHECKBOX;
                break;
            case TControlKind::ListBox:
                atom = kListBoxAtom;
                style |= WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
                exStyle |= WS_EX_CLIENTEDGE;
                break;
            case TControlKind::Button:
                atom = kButtonAtom;
                style |=
                    WS_TABSTOP | (static_cast<const TButton&>(c).Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
                break;
            case TControlKind::GroupBox:
                atom = kButtonAtom;
                style |= BS_GROUPBOX | WS_CLIPSIBLINGS;
                break;
            case TControlKind::TabbedNotebook:
            case TControlKind::PageControl:
                className = WC_TABCONTROLW;
                style |= WS_TABSTOP | WS_CLIPSIBLINGS;
                break;
            }
            writer.Item(style, exStyle, c.Placement(), extraHeight, static_cast<WORD>(kFirstControlId + i),
                        atom, className, InitialText(c));
        }
    }

    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<FormDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
        if (self == nullptr) return FALSE;
        // Nothing may unwind into the system's message dispatch: a failure ends the dialog and
        // is raised again once it is gone.
        try {
            return self->Handle(dialog, message, wParam, lParam);
        } catch (...) {
            if (!self->m_failure) self->m_failure = std::current_exception();
            ::EndDialog(dialog, 0);
            return TRUE;
        }
    }

    INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_INITDIALOG:
            Initialise(dialog);
            return FALSE; // the focus is set
        case WM_COMMAND:
            if (m_quiet == 0)
                Command(static_cast<int>(wParam & 0xFFFFu), static_cast<UINT>((wParam >> 16) & 0xFFFFu));
            return TRUE;
        case WM_NOTIFY:
            if (m_quiet == 0) Notify(*reinterpret_cast<const NMHDR*>(lParam));
            return FALSE;
        case WM_CLOSE:
            if (m_quiet == 0) UserAction([&] { m_form.Close(); });
            return TRUE;
        default:
            return FALSE;
        }
    }

    void Initialise(HWND dialog) {
        m_dialog = dialog;
        const std::vector<TControl*>& controls = m_form.Controls();
        m_windows.resize(controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            m_windows[i].control = controls[i];
            m_windows[i].window = ::GetDlgItem(dialog, static_cast<int>(kFirstControlId + i));
            if (m_windows[i].window != nullptr && IsTabs(*controls[i]))
                m_classicTabs.Apply(m_windows[i].window);
        }
        if (const ControlWindow* button = DefaultButton())
            Send(dialog, DM_SETDEFID, static_cast<WPARAM>(::GetDlgCtrlID(button->window)));
        Sync();
        if (HWND first = ::GetNextDlgTabItem(dialog, nullptr, FALSE))
            Send(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        if (m_form.ModalResult != kMrNone) ::EndDialog(dialog, m_form.ModalResult);
    }

    const ControlWindow* DefaultButton() const {
        for (const ControlWindow& w : m_windows)
            if (w.control->Kind() == TControlKind::Button && static_cast<const TButton*>(w.control)->Default)
                return &w;
        return nullptr;
    }
    const ControlWindow* CancelButton() const {
        for (const ControlWindow& w : m_windows)
            if (w.control->Kind() == TControlKind::Button && static_cast<const TButton*>(w.control)->Cancel)
                return &w;
        return nullptr;
    }

    ControlWindow* WindowOf(int id) {
        if (id < kFirstControlId) return nullptr;
        const auto index = static_cast<std::size_t>(id - kFirstControlId);
        return index < m_windows.size() ? &m_windows[index] : nullptr;
    }

    // A person's action: the form's operation, then the windows from the form; the dialog ends
    // once the form has a modal result. The windows' notifications meanwhile (a message box's
    // loop included) are not the person's.
    template <typename Action> void UserAction(Action action) {
        {
            Quiet quiet(*this);
            action();
        }
        Sync();
        if (m_form.ModalResult != kMrNone) ::EndDialog(m_dialog, m_form.ModalResult);
    }

    void Command(int id, UINT code) {
        if (id == IDOK) {
            // Enter (no control has this id), with no default button taking it itself.
            if (const ControlWindow* button = DefaultButton()) {
                auto* target = static_cast<TButton*>(button->control);
                UserAction([target] { target->UserClick(); });
            }
            return;
        }
        if (id == IDCANCEL) {
            if (const ControlWindow* button = CancelButton()) {
                auto* target = static_cast<TButton*>(button->control);
                UserAction([target] { target->UserClick(); });
            }
            return;
        }
        ControlWindow* w = WindowOf(id);
        if (w == nullptr) return;
        TControl* c = w->control;
        switch (c->Kind()) {
        case TControlKind::Button:
            if (code == BN_CLICKED) UserAction([c] { static_cast<TButton*>(c)->UserClick(); });
            break;
        case TControlKind::CheckBox:
            if (code == BN_CLICKED) {
                const bool checked = Send(w->window, BM_GETCHECK) == BST_CHECKED;
                UserAction([c, checked] { static_cast<TCheckBox*>(c)->UserSetChecked(checked); });
            }
            break;
        case TControlKind::ComboBox:
            if (code == CBN_SELCHANGE) {
                const auto index = static_cast<std::int32_t>(Send(w->window, CB_GETCURSEL));
                UserAction([c, index] { static_cast<TComboBox*>(c)->UserSelect(index); });
            } else if (code == CBN_EDITCHANGE) {
                const std::u16string text = WindowText(w->window);
                UserAction([c, &text] { static_cast<TComboBox*>(c)->UserType(text); });
            }
            break;
        case TControlKind::Edit:
            if (code == EN_CHANGE) {
                const std::u16string text = WindowText(w->window);
                UserAction([c, &text] { static_cast<TEdit*>(c)->UserType(text); });
            }
            break;
        default:
            break;
        }
    }

    void Notify(const NMHDR& header) {
        if (header.code != TCN_SELCHANGE) return;
        ControlWindow* w = WindowOf(static_cast<int>(header.idFrom));
        if (w == nullptr) return;
        const auto position = static_cast<std::int32_t>(Send(w->window, TCM_GETCURSEL));
        TControl* c = w->control;
        // A refused change puts the old tab back with the windows' update.
        if (c->Kind() == TControlKind::TabbedNotebook)
            UserAction([c, position] { static_cast<TTabbedNotebook*>(c)->UserSelectTab(position); });
        else if (c->Kind() == TControlKind::PageControl)
            UserAction([c, position] { static_cast<TPageControl*>(c)->UserSelectPage(position); });
    }

    // --- the windows from the form ---

    class Quiet {
    public:
        explicit Quiet(FormDialog& dialog) : m_dialog(dialog) { ++m_dialog.m_quiet; }
        ~Quiet() { --m_dialog.m_quiet; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        FormDialog& m_dialog;
    };

    void Sync() {
        Quiet quiet(*this);
        SetWindowTextIfOther(m_dialog, m_form.Caption);
        for (ControlWindow& w : m_windows)
            if (w.window != nullptr) SyncContent(w);
        // Hidden first, so that a page being left never stands over the one coming.
        for (ControlWindow& w : m_windows)
            if (w.window != nullptr && !Shown(*w.control)) SyncState(w);
        for (ControlWindow& w : m_windows)
            if (w.window != nullptr && Shown(*w.control)) SyncState(w);
        KeepFocusUsable();
    }

    static void SyncItems(ControlWindow& w, const std::vector<std::u16string>& items, UINT reset, UINT add) {
        if (w.items == items) return;
        Send(w.window, reset);
        for (const std::u16string& item : items) {
            const std::wstring text = Wide(item);
            Send(w.window, add, 0, TextParam(text));
        }
        w.items = items;
    }

    static void SyncContent(ControlWindow& w) {
        TControl& c = *w.control;
        switch (c.Kind()) {
        case TControlKind::Label:
            SetWindowTextIfOther(w.window, static_cast<TLabel&>(c).Caption);
            break;
        case TControlKind::GroupBox:
            SetWindowTextIfOther(w.window, static_cast<TGroupBox&>(c).Caption);
            break;
        case TControlKind::Button:
            SetWindowTextIfOther(w.window, static_cast<TButton&>(c).Caption);
            break;
        case TControlKind::CheckBox: {
            auto& box = static_cast<TCheckBox&>(c);
            SetWindowTextIfOther(w.window, box.Caption);
            const WPARAM check = box.Checked ? BST_CHECKED : BST_UNCHECKED;
            if (static_cast<WPARAM>(Send(w.window, BM_GETCHECK)) != check) Send(w.window, BM_SETCHECK, check);
            break;
        }
        case TControlKind::Edit: {
            auto& edit = static_cast<TEdit&>(c);
            if (w.limit != edit.MaxLength) {
                Send(w.window, EM_LIMITTEXT, static_cast<WPARAM>(std::max(edit.MaxLength, 0)));
                w.limit = edit.MaxLength;
            }
            SetWindowTextIfOther(w.window, edit.Text);
            break;
        }
        case TControlKind::ComboBox: {
            auto& combo = static_cast<TComboBox&>(c);
            SyncItems(w, combo.Items(), CB_RESETCONTENT, CB_ADDSTRING);
            if (combo.Style() == TComboStyle::DropDownList) {
                if (Send(w.window, CB_GETCURSEL) != combo.ItemIndex())
                    Send(w.window, CB_SETCURSEL, IndexParam(combo.ItemIndex()));
            } else if (WindowText(w.window) != combo.Text()) {
                // The person's typing is left alone as long as it is the form's text.
                Send(w.window, CB_SETCURSEL, IndexParam(combo.ItemIndex()));
                SetWindowTextIfOther(w.window, combo.Text());
                const auto end = static_cast<WORD>(std::min<std::size_t>(combo.Text().size(), 0x7FFF));
                Send(w.window, CB_SETEDITSEL, 0, static_cast<LPARAM>(static_cast<DWORD>(end) << 16 | end));
            }
            break;
        }
        case TControlKind::ListBox:
            SyncItems(w, static_cast<TListBox&>(c).Items, LB_RESETCONTENT, LB_ADDSTRING);
            break;
        case TControlKind::TabbedNotebook:
        case TControlKind::PageControl: {
            const std::vector<std::u16string> captions = TabCaptions(c);
            if (w.items != captions) {
                Send(w.window, TCM_DELETEALLITEMS);
                for (std::size_t i = 0; i < captions.size(); ++i) {
                    std::wstring text = Wide(captions[i]);
                    TCITEMW item{};
                    item.mask = TCIF_TEXT;
                    item.pszText = text.data();
                    Send(w.window, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
                }
                w.items = captions;
            }
            const std::int32_t active = ActiveTab(c);
            if (Send(w.window, TCM_GETCURSEL) != active) Send(w.window, TCM_SETCURSEL, IndexParam(active));
            break;
        }
        }
    }

    static void SyncState(ControlWindow& w) {
        const bool shown = Shown(*w.control);
        const bool visible = (::GetWindowLongPtrW(w.window, GWL_STYLE) & WS_VISIBLE) != 0;
        if (shown != visible) ::ShowWindow(w.window, shown ? SW_SHOWNA : SW_HIDE);
        const bool usable = Usable(*w.control);
        if (usable != (::IsWindowEnabled(w.window) != FALSE)) ::EnableWindow(w.window, usable ? TRUE : FALSE);
    }

    // A control that was hidden or disabled while it had the focus hands it on.
    void KeepFocusUsable() {
        HWND focus = ::GetFocus();
        while (focus != nullptr && ::GetParent(focus) != m_dialog)
            focus = ::GetParent(focus);
        if (focus == nullptr || (::IsWindowVisible(focus) && ::IsWindowEnabled(focus))) return;
        if (HWND next = ::GetNextDlgTabItem(m_dialog, focus, FALSE); next != nullptr && next != focus)
            Send(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    }

    TForm& m_form;
    ClassicTabs m_classicTabs;
    HWND m_dialog = nullptr;
    std::vector<ControlWindow> m_windows;
    int m_quiet = 0;
    std::exception_ptr m_failure;
};

} // namespace

std::int32_t ControlId(const TForm& form, const TControl& control) {
    const std::vector<TControl*>& controls = form.Controls();
    const auto at = std::find(controls.begin(), controls.end(), &control);
    if (at == controls.end() || static_cast<std::size_t>(at - controls.begin()) > kMostControls) return -1;
    return kFirstControlId + static_cast<std::int32_t>(at - controls.begin());
}

void RunModalDialog(TForm& form) {
    FormDialog dialog(form);
    dialog.Run();
}

} // namespace plat::win32
