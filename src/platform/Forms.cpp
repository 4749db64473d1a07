#include "platform/Forms.h"

#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace plat {

namespace {

[[noreturn]] void RaiseNotAnInteger(std::u16string_view text) {
    throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid integer value");
}

std::int64_t ParseInteger(std::u16string_view text, std::int64_t lowest, std::int64_t highest) {
    std::u16string_view t = text;
    while (!t.empty() && t.front() == u' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == u' ')
        t.remove_suffix(1);
    // Only ASCII may take part: a wider character narrows to '?', which is no digit or sign.
    const std::string narrow = Narrow(t);
    std::string_view digits = narrow;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        RaiseNotAnInteger(text);
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc{} || end != digits.data() + digits.size()) RaiseNotAnInteger(text);
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(-(lowest + 1)) + 1u : static_cast<std::uint64_t>(highest);
    if (magnitude > limit) RaiseNotAnInteger(text);
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1u) - 1;
}

} // namespace

EConvertError::EConvertError(std::u16string text)
    : std::runtime_error(Narrow(text)), m_text(std::move(text)) {}

std::int32_t StrToInt(std::u16string_view text) {
    return static_cast<std::int32_t>(ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

std::int64_t StrToInt64(std::u16string_view text) {
    return ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
}

// --- controls ---

TControl::TControl(TForm& owner, TControlKind kind, std::u16string name, TPlacement placement)
    : m_owner(owner), m_kind(kind), m_name(std::move(name)), m_placement(placement) {
    owner.Register(*this);
}

TLabel::TLabel(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption)
    : TControl(owner, TControlKind::Label, std::move(name), placement), Caption(std::move(caption)) {}

TGroupBox::TGroupBox(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption)
    : TControl(owner, TControlKind::GroupBox, std::move(name), placement), Caption(std::move(caption)) {}

TEdit::TEdit(TForm& owner, std::u16string name, TPlacement placement, std::u16string text,
             std::int32_t maxLength)
    : TControl(owner, TControlKind::Edit, std::move(name), placement), Text(std::move(text)),
      MaxLength(maxLength) {}

void TEdit::UserType(std::u16string_view text) {
    if (!Enabled) return;
    if (MaxLength > 0 && text.size() > static_cast<std::size_t>(MaxLength))
        text = text.substr(0, static_cast<std::size_t>(MaxLength));
    Text = std::u16string(text);
}

TCheckBox::TCheckBox(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption)
    : TControl(owner, TControlKind::CheckBox, std::move(name), placement), Caption(std::move(caption)) {}

void TCheckBox::UserSetChecked(bool checked) {
    if (!Enabled) return;
    Checked = checked;
}

TListBox::TListBox(TForm& owner, std::u16string name, TPlacement placement)
    : TControl(owner, TControlKind::ListBox, std::move(name), placement) {}

TButton::TButton(TForm& owner, std::u16string name, TPlacement placement, std::u16string caption)
    : TControl(owner, TControlKind::Button, std::move(name), placement), Caption(std::move(caption)) {}

void TButton::UserClick() {
    if (!Enabled || !OnClick) return;
    Owner().RunUserAction(OnClick);
}

TComboBox::TComboBox(TForm& owner, std::u16string name, TPlacement placement, TComboStyle style,
                     std::vector<std::u16string> items, std::int32_t itemIndex)
    : TControl(owner, TControlKind::ComboBox, std::move(name), placement), m_style(style),
      m_items(std::move(items)) {
    SetItemIndex(itemIndex);
}

std::int32_t TComboBox::IndexOf(std::u16string_view text) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (SameTextIgnoringCase(m_items[i], text)) return static_cast<std::int32_t>(i);
    return -1;
}

std::u16string TComboBox::Item(std::int32_t index) const {
    if (index < 0 || index >= ItemCount()) return {};
    return m_items[static_cast<std::size_t>(index)];
}

void TComboBox::ClearItems() {
    m_items.clear();
    m_itemIndex = -1;
    m_text.clear();
}

void TComboBox::AddItem(std::u16string text) {
    m_items.push_back(std::move(text));
}

void TComboBox::SetItems(std::vector<std::u16string> items) {
    m_items = std::move(items);
    m_itemIndex = -1;
    m_text.clear();
}

void TComboBox::SetItem(std::int32_t index, std::u16string text) {
    if (index < 0 || index >= ItemCount()) return;
    m_items[static_cast<std::size_t>(index)] = std::move(text);
    if (index == m_itemIndex) m_text = m_items[static_cast<std::size_t>(index)];
}

void TComboBox::SetItemIndex(std::int32_t index) {
    if (index < 0 || index >= ItemCount()) {
        m_itemIndex = -1;
        m_text.clear();
        return;
    }
    m_itemIndex = index;
    m_text = m_items[static_cast<std::size_t>(index)];
}

void TComboBox::SetText(std::u16string_view text) {
    const std::int32_t index = IndexOf(text);
    if (m_style == TComboStyle::DropDownList) {
        SetItemIndex(index);
        return;
    }
    m_itemIndex = index;
    m_text = std::u16string(text);
}

void TComboBox::UserSelect(std::int32_t index) {
    if (!Enabled || index < 0 || index >= ItemCount()) return;
    SetItemIndex(index);
    if (OnChange) Owner().RunUserAction(OnChange);
}

void TComboBox::UserType(std::u16string_view text) {
    if (!Enabled || m_style != TComboStyle::DropDown) return;
    SetText(text);
    if (OnChange) Owner().RunUserAction(OnChange);
}

TTabbedNotebook::TTabbedNotebook(TForm& owner, std::u16string name, TPlacement placement,
                                 std::vector<std::u16string> captions)
    : TControl(owner, TControlKind::TabbedNotebook, std::move(name), placement),
      m_captions(std::move(captions)) {
    for (std::size_t i = 0; i < m_captions.size(); ++i)
        m_order.push_back(static_cast<std::int32_t>(i));
}

const std::u16string& TTabbedNotebook::PageCaption(std::int32_t page) const {
    static const std::u16string none;
    if (page < 0 || page >= PageCount()) return none;
    return m_captions[static_cast<std::size_t>(page)];
}

std::int32_t TTabbedNotebook::PageAt(std::int32_t position) const {
    if (position < 0 || position >= PageCount()) return -1;
    return m_order[static_cast<std::size_t>(position)];
}

void TTabbedNotebook::SetPageIndex(std::int32_t position) {
    if (position < 0 || position >= PageCount()) return;
    m_pageIndex = position;
}

void TTabbedNotebook::MovePage(std::int32_t from, std::int32_t to) {
    if (from < 0 || from >= PageCount() || to < 0 || to >= PageCount()) return;
    const std::int32_t page = m_order[static_cast<std::size_t>(from)];
    m_order.erase(m_order.begin() + from);
    m_order.insert(m_order.begin() + to, page);
}

bool TTabbedNotebook::UserSelectTab(std::int32_t position) {
    if (!Enabled || position < 0 || position >= PageCount()) return false;
    if (position == m_pageIndex) return true;
    bool allow = true;
    if (OnChange) Owner().RunUserAction([&] { OnChange(position, allow); });
    if (allow) m_pageIndex = position;
    return allow;
}

TPageControl::TPageControl(TForm& owner, std::u16string name, TPlacement placement,
                           std::vector<TTabSheet> sheets)
    : TControl(owner, TControlKind::PageControl, std::move(name), placement), Sheets(std::move(sheets)) {}

void TPageControl::UserSelectPage(std::int32_t index) {
    if (!Enabled || index < 0 || index >= static_cast<std::int32_t>(Sheets.size()) ||
        index == ActivePageIndex)
        return;
    ActivePageIndex = index;
    if (OnChange) Owner().RunUserAction(OnChange);
}

// --- the form ---

TForm::TForm(std::u16string caption) : Caption(std::move(caption)) {}

TLabel& TForm::AddStaticText(TPlacement placement, std::u16string caption) {
    m_staticTexts.push_back(std::make_unique<TLabel>(*this, u"", placement, std::move(caption)));
    return *m_staticTexts.back();
}

std::int32_t TForm::ShowModal() {
    ModalResult = kMrNone;
    if (OnShow) OnShow();
    if (ModalResult == kMrNone) RunModalForm(*this);
    if (ModalResult == kMrNone) ModalResult = kMrCancel;
    return ModalResult;
}

void TForm::Close() {
    if (ModalResult == kMrNone) ModalResult = kMrCancel;
}

void TForm::RunUserAction(const std::function<void()>& action) {
    try {
        action();
    } catch (const EConvertError& error) {
        ShowMessageBox(error.Text(), Caption, kMbOk | kMbIconError);
    }
}

} // namespace plat
