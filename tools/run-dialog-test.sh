#!/usr/bin/env bash
# The hardware settings dialog under wine: the real Win32 dialog of the driver's test build, driven
# as a person drives it, on a virtual X server. Saves a screenshot as build/windows/hardware-dialog.png.
#
# Usage: run-dialog-test.sh            the dialog tests (WineDialog.* and WineFormDialog.*) on Xvfb
#        run-dialog-test.sh --manual   opens the dialog on your own display ($DISPLAY) and prints the
#                                      settings after you close it
#
# Expects the Windows build (cmake --preset windows && cmake --build --preset windows) and the
# packages of tools/install-deps.sh all. Uses the wine prefix of tools/run-tests.sh.
# VANTREL_WINDOWS_BUILD and VANTREL_WINEPREFIX name another build tree and prefix.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_WINDOWS_BUILD:-$root/build/windows}
manual=0
case "${1:-}" in
"") ;;
--manual) manual=1 ;;
*)
    echo "usage: $0 [--manual]" >&2
    exit 2
    ;;
esac

host_dir="$build/tests/wine/bin"
forms_test="$build/tests/platform/test_platform_win32_forms.exe"
if [ ! -f "$host_dir/vantrel_wine_test_host.exe" ] || [ ! -f "$host_dir/vantrelgpi.dll" ]; then
    echo "No Windows build in $build: run cmake --preset windows && cmake --build --preset windows" >&2
    exit 1
fi
for tool in Xvfb convert; do
    if [ "$manual" = 0 ] && ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: run tools/install-deps.sh all" >&2
        exit 1
    fi
done
if [ "$manual" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    echo "--manual needs a display (DISPLAY is not set)" >&2
    exit 1
fi

wine_dir=/usr/lib/wine
export WINEPREFIX=${VANTREL_WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
scratch=$(mktemp -d)
xvfb_pid=""

stop() {
    "$wine_dir/wineserver" -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop EXIT

if [ "$manual" = 0 ]; then
    # A free display of its own; Xvfb writes its number once it takes connections.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" </dev/null \
        >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$scratch/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$scratch/display" ]; then
        cat "$scratch/xvfb.log" >&2
        echo "Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$(cat "$scratch/display")"
fi

# A wineserver of this prefix started without this display (the headless tests) is ended first;
# then a persistent one, detached from every pipe.
"$wine_dir/wineserver" -k >/dev/null 2>&1 || true
timeout 60 "$wine_dir/wineserver" -w || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1 || true
    timeout 120 "$wine_dir/wineserver" -w || true
fi
"$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
"$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1 || true

# Without a window manager, each closing dialog would wait for a withdrawn state: unmanaged
# windows; a person's window manager manages them. A crash must not open a modal error box.
managed=N
[ "$manual" = 1 ] && managed=Y
"$wine_dir/wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d "$managed" /f \
    </dev/null >/dev/null 2>&1
"$wine_dir/wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
# This wine does not load its own fonts folder: the dialog's font, bold and the frame symbols.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in tahoma.ttf tahomabd.ttf marlett.ttf; do
    [ -f "$fonts/$font" ] || cp "/usr/share/wine/fonts/$font" "$fonts/"
done
setsid "$wine_dir/wine64" explorer.exe /desktop </dev/null >/dev/null 2>&1 &

cd "$host_dir"
if [ "$manual" = 1 ]; then
    VANTREL_DIALOG_MANUAL=1 "$wine_dir/wine64" ./vantrel_wine_test_host.exe --gtest_filter='WineDialog.OpenForAPerson'
    exit
fi

screenshot="$host_dir/hardware-dialog.bmp"
rm -f "$screenshot"
status=0
VANTREL_DIALOG_TEST=1 timeout 120 "$wine_dir/wine64" ./vantrel_wine_test_host.exe --gtest_filter='WineDialog.*' ||
    status=$?
if [ -f "$forms_test" ]; then
    VANTREL_DIALOG_TEST=1 timeout 120 "$wine_dir/wine64" "$forms_test" --gtest_filter='WineFormDialog.*' ||
        status=$?
fi
if [ -f "$screenshot" ]; then
    convert "$screenshot" "$build/hardware-dialog.png"
    echo "Screenshot: $build/hardware-dialog.png"
fi
exit "$status"
