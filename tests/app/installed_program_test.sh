#!/usr/bin/env bash
# Installs the build into a fresh prefix (with a space in its path) and starts
# the installed program through its bin/ link: it must find its status pages,
# help pages and store writer in the installed tree (and say so when one is
# missing), and the build folder's program must still find the build folder's
# own, also where there is no display at all. The desktop entry must start
# that program and name an installed icon.
# Usage: installed_program_test.sh BUILD_DIR BUILD_PROGRAM
set -euo pipefail
build=$1
built_program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/pre fix"
export QT_QPA_PLATFORM=offscreen
fail=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then
    echo "FAILED: $1" >&2
    fail=1
  fi
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"

# Every part found, each in the installed program's own folder.
report=$("$prefix/bin/pstrepair" --self-check) || { echo "$report"; echo "FAILED: self-check of the installed program" >&2; exit 1; }
echo "$report"
check "six parts reported" test "$(grep -c '^found ' <<<"$report")" -eq 6
check "nothing missing" test "$(grep -vc '^found ' <<<"$report")" -eq 0
check "every part in lib/pstrepair" test "$(grep -vc "^found $prefix/lib/pstrepair/" <<<"$report")" -eq 0
check "store writer installed" grep -qx "found $prefix/lib/pstrepair/Zephrin Tarvel Outlook Engine" <<<"$report"
check "help index installed" grep -qx "found $prefix/lib/pstrepair/help/index.html" <<<"$report"
check "help topics installed" test -f "$prefix/lib/pstrepair/help/topic-560.html" -a -f "$prefix/lib/pstrepair/help/help.css"

# A part taken away is reported missing, and the check fails.
mv "$prefix/lib/pstrepair/help/index.html" "$tmp/index.html"
if missing_report=$("$prefix/bin/pstrepair" --self-check); then
  echo "FAILED: self-check passed without the help index" >&2
  fail=1
fi
check "missing help index reported" grep -qx "missing $prefix/lib/pstrepair/help/index.html" <<<"$missing_report"
mv "$tmp/index.html" "$prefix/lib/pstrepair/help/index.html"

# The build folder's program keeps finding the build folder's parts.
built_report=$("$built_program" --self-check) || { echo "$built_report"; echo "FAILED: self-check in the build folder" >&2; exit 1; }
built_dir=$(cd "$(dirname "$built_program")" && pwd -P)
check "build-folder parts in the build folder" test "$(grep -vc "^found $built_dir/" <<<"$built_report")" -eq 0

# No display, no platform named: the same report.
headless_report=$(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$built_program" --self-check 2>"$tmp/headless.err") ||
  { cat "$tmp/headless.err" >&2; echo "FAILED: self-check without a display" >&2; exit 1; }
check "same report without a display" test "$headless_report" = "$built_report"

# The desktop entry starts the installed program and names the installed icon.
entry="$prefix/share/applications/pstrepair.desktop"
check "desktop entry installed" test -f "$entry"
check "desktop entry starts the installed program" grep -qxF "Exec=\"$prefix/bin/pstrepair\"" "$entry"
check "icon named by the entry installed" test -f "$prefix/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$entry").svg"
check "desktop entry valid" desktop-file-validate "$entry"
exit $fail
