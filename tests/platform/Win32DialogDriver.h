// Driving a real modal dialog from a second thread, as a person would: the dialog runs on the
// test's thread; the driver waits until it shows (found by its class and caption, then visible:
// the window exists before its controls), acts on it with SendMessage and makes sure it ends.
//
// The tests that use it need a display (wine on a virtual X server): they run only when the
// environment variable VANTREL_DIALOG_TEST is 1.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dialogtest {

inline bool Enabled(const char* variable = "VANTREL_DIALOG_TEST") {
    const char* value = std::getenv(variable);
    return value != nullptr && std::string(value) == "1";
}

inline std::wstring Text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

inline std::wstring ComboItem(HWND combo, int index) {
    const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

inline std::vector<std::wstring> ComboItems(HWND combo) {
    std::vector<std::wstring> items;
    const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        items.push_back(ComboItem(combo, static_cast<int>(i)));
    return items;
}

inline int ComboIndexOf(HWND combo, const std::wstring& text) {
    const std::vector<std::wstring> items = ComboItems(combo);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

inline std::wstring TabCaption(HWND tabs, int position) {
    wchar_t buffer[128] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 127;
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// What a person's pick from a combo box's list sends: the selection, then CBN_SELCHANGE to the
// dialog.
inline void PickComboItem(HWND dialog, int id, int index) {
    HWND combo = GetDlgItem(dialog, id);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>((CBN_SELCHANGE << 16) | (id & 0xFFFF)),
                 reinterpret_cast<LPARAM>(combo));
}

// A click on the tab at `position` (TCM_SETCURFOCUS sends TCN_SELCHANGING and TCN_SELCHANGE).
inline void ClickTab(HWND dialog, int id, int position) {
    SendMessageW(GetDlgItem(dialog, id), TCM_SETCURFOCUS, static_cast<WPARAM>(position), 0);
}

inline void Click(HWND dialog, int id) {
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

inline bool IsShown(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

inline bool IsUsable(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

// --- captions against their controls ---

// How a control draws its caption: a static text (wrapping at words unless it is one of the
// single-line kinds), a push button, a check or radio box (the text right of the box), a group
// box (the text in its top edge); None for a control without a caption of its own.
enum class CaptionKind { None, StaticText, PushButton, CheckBox, GroupBox };

inline CaptionKind CaptionKindOf(HWND control) {
    wchar_t name[16] = {};
    GetClassNameW(control, name, 16);
    const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    if (_wcsicmp(name, L"Static") == 0) {
        switch (style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            return CaptionKind::StaticText;
        default:
            return CaptionKind::None; // pictures, frames, owner-drawn
        }
    }
    if (_wcsicmp(name, L"Button") != 0) return CaptionKind::None;
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        return CaptionKind::PushButton;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_AUTORADIOBUTTON:
        return (style & BS_PUSHLIKE) != 0 ? CaptionKind::PushButton : CaptionKind::CheckBox;
    case BS_GROUPBOX:
        return CaptionKind::GroupBox;
    default:
        return CaptionKind::None;
    }
}

inline const char* CaptionKindName(CaptionKind kind) {
    switch (kind) {
    case CaptionKind::StaticText:
        return "static text";
    case CaptionKind::PushButton:
        return "button";
    case CaptionKind::CheckBox:
        return "check box";
    case CaptionKind::GroupBox:
        return "group box";
    default:
        return "control";
    }
}

// The caption of `control` measured with the font the control draws it with, against the part of
// its client rectangle the control draws it in (as the system's button and static controls lay
// out their text: a push button inside its frame and focus rectangle, a check box's text after the
// box and a gap of half a digit, a group box's between its 7-pixel indents). A static text that
// wraps at words fits when its lines fit the height; every other caption is one line that must
// fit the width. Empty when it fits (or the control has no caption); else what does not fit, e.g.
// "\"Timestamp resolution\" (static text): wraps to 2 lines; one line needs 112 x 13 pixels, has
// 108 x 13".
inline std::string CaptionMisfit(HWND control) {
    const CaptionKind kind = CaptionKindOf(control);
    const std::wstring text = Text(control);
    if (kind == CaptionKind::None || text.empty()) return {};
    RECT room{};
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    if (dc == nullptr) return "cannot measure \"" + std::string(text.begin(), text.end()) + "\"";
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    const auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    UINT format = DT_CALCRECT | DT_EXPANDTABS;
    switch (kind) {
    case CaptionKind::StaticText: {
        const DWORD type = style & SS_TYPEMASK;
        format |= type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK;
        if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
        break;
    }
    case CaptionKind::PushButton:
        // The frame's edge (2), the default button's outline (1) and the focus rectangle (1).
        InflateRect(&room, -4, -4);
        format |= (style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE;
        break;
    case CaptionKind::CheckBox: {
        INT digit = 0;
        GetCharWidthW(dc, L'0', L'0', &digit);
        room.left += 12 * GetDeviceCaps(dc, LOGPIXELSX) / 96 + 1 + digit / 2;
        format |= (style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE;
        break;
    }
    case CaptionKind::GroupBox:
        InflateRect(&room, -7, 0);
        format |= DT_SINGLELINE;
        break;
    default:
        break;
    }
    const LONG roomWidth = std::max<LONG>(room.right - room.left, 0);
    const LONG roomHeight = std::max<LONG>(room.bottom - room.top, 0);
    RECT need{0, 0, roomWidth, 0};
    DrawTextW(dc, text.c_str(), -1, &need, format);
    RECT line{};
    DrawTextW(dc, text.c_str(), -1, &line, (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE);
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(control, dc);
    const LONG needWidth = need.right - need.left;
    const LONG needHeight = need.bottom - need.top;
    // A group box's caption stands in its top edge; its height is not the text's room.
    const bool fits = needWidth <= roomWidth && (kind == CaptionKind::GroupBox || needHeight <= roomHeight);
    if (fits) return {};
    std::string misfit =
        "\"" + std::string(text.begin(), text.end()) + "\" (" + CaptionKindName(kind) + "): ";
    const LONG lineHeight = line.bottom - line.top;
    if ((format & DT_WORDBREAK) != 0 && lineHeight > 0 && needHeight > lineHeight)
        misfit += "wraps to " + std::to_string(needHeight / lineHeight) + " lines; ";
    return misfit + "one line needs " + std::to_string(line.right - line.left) + " x " +
           std::to_string(lineHeight) + " pixels, has " + std::to_string(roomWidth) + " x " +
           std::to_string(roomHeight);
}

// Every caption among the dialog's controls (all its descendants) that does not fit, as
// CaptionMisfit describes it; with `shownOnly`, only of the controls that show now. `measured`,
// when given, collects the controls measured.
inline std::vector<std::string> CaptionsThatDoNotFit(HWND dialog, bool shownOnly,
                                                     std::vector<HWND>* measured = nullptr) {
    struct Walk {
        bool shownOnly;
        std::vector<std::string> misfits;
        std::vector<HWND>* measured;
    } walk{shownOnly, {}, measured};
    EnumChildWindows(
        dialog,
        [](HWND control, LPARAM param) -> BOOL {
            auto& w = *reinterpret_cast<Walk*>(param);
            if (CaptionKindOf(control) == CaptionKind::None) return TRUE;
            if (w.shownOnly && !IsWindowVisible(control)) return TRUE;
            if (w.measured != nullptr) w.measured->push_back(control);
            if (std::string misfit = CaptionMisfit(control); !misfit.empty()) w.misfits.push_back(misfit);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return walk.misfits;
}

// The dialog's window as it stands on the screen, as a 24-bit BMP file. True when written.
inline bool SaveScreenshot(HWND dialog, const std::wstring& path) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SendMessageW(dialog, WM_NULL, 0, 0); // the painting is done
    RECT r{};
    if (!GetWindowRect(dialog, &r) || r.right <= r.left || r.bottom <= r.top) return false;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return false;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != FALSE;
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height; // bottom-up, as a BMP file stores it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(height));
    const int rows = copied ? GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                        reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)
                            : 0;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) return false;
    bool written = std::fwrite(&file, sizeof(file), 1, out) == 1;
    written = written && std::fwrite(&info, sizeof(info), 1, out) == 1;
    written = written && std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

// Drives the dialog of class "#32770" with `caption` on a thread of its own: waits until it is
// visible, runs `steps` on it, then waits for it to end. A dialog that does not show, or does not
// end, within the time limit is sent WM_CLOSE, so that a test never hangs on it.
class DialogDriver {
public:
    DialogDriver(std::wstring caption, std::function<void(HWND)> steps, DWORD limitMs = 30000)
        : m_thread([this, caption = std::move(caption), steps = std::move(steps), limitMs] {
              Drive(caption, steps, limitMs);
          }) {}
    ~DialogDriver() { Join(); }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Valid after Join.
    bool Shown() const { return m_shown; }
    bool Ended() const { return m_ended; }

private:
    void Drive(const std::wstring& caption, const std::function<void(HWND)>& steps, DWORD limitMs) {
        const ULONGLONG deadline = GetTickCount64() + limitMs;
        HWND dialog = nullptr;
        while (GetTickCount64() < deadline) {
            dialog = FindWindowW(L"#32770", caption.c_str());
            if (dialog != nullptr && IsWindowVisible(dialog)) break;
            Sleep(5);
        }
        if (dialog == nullptr) return;
        if (IsWindowVisible(dialog)) {
            m_shown = true;
            steps(dialog);
        }
        while (IsWindow(dialog) && GetTickCount64() < deadline)
            Sleep(5);
        if (!IsWindow(dialog)) {
            m_ended = true;
            return;
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }

    std::atomic<bool> m_shown{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

} // namespace dialogtest
