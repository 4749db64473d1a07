// The host's user-interface calls: the hardware settings dialog for a channel the user sets up,
// the driver's version texts, the names of the boards and channel kinds the host offers, and the
// count of the host's open calls.
//
// Runs on the host's user-interface thread (the dialog is modal on it); no lock is taken. No call
// reports an error to the host, and nothing escapes the export.
#pragma once

#include <cstdint>

// The codes of UserIFct.
enum : std::int32_t {
    USERI_SHOW_HARDWARE_DIALOG = 2,
    USERI_REPORT_VERSIONS = 3,
    USERI_GET_HANDLE_NAME = 4,
    USERI_INFO = 5,
    USERI_OPEN = 6,
    USERI_CLOSE = 7,
};

// The flows of a dialog request.
enum : std::uint32_t {
    USERI_FLOW_INPUTS = 1,
    USERI_FLOW_OUTPUTS = 2,
    USERI_FLOW_OTHER = 3,
};

// The channel kinds of each board the host is told of.
inline constexpr std::uint32_t kUserIKindCount = 6;

extern "C" {
// Code 2 runs the hardware settings dialog for a TUserIDialogRequest; 3 hands the version texts
// to the host; 4 answers a TUserIHandleQuery; 6 counts an open (the first opens every board slot);
// 7 counts one down while the count is above 0. Every other code, and a nil record where one is
// read, does nothing.
void UserIFct(std::int32_t Code, void* Data) noexcept;
}

// Code 2, on a request record (not nil).
void ShowHardwareDialog(void* Request);
// Code 3.
void ReportVersions();
// Code 4, on a query record (not nil).
void GetHandleName(void* Query);
