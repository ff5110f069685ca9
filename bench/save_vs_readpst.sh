#!/usr/bin/env bash
# Saves every item of each FILE as EML and as MSG with `pst_inspect save`,
# opens every item with `pst_inspect open`, and exports the same file as EML
# with `readpst -j 0 -e` and `readpst -e` (Debian pst-utils), one after the
# other in one run; prints wall time, peak memory, items, items per second and
# the ratio of each time to that of `readpst -j 0 -e` (at most 2 is the goal
# for open and save eml). Each output folder is synced once at the end of its
# run, inside the timing. Run by hand; numbers go into notes, never into tests.
#
#   bench/save_vs_readpst.sh [--build DIR] [--mode quick|advance] FILE...
#
# Outputs go under $BENCH_OUT (default: a temporary folder, removed at the end).
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"

# Runs the command, then syncs the output folder; prints "seconds peak_MB"
# (the peak of the largest process, the store writer included).
measure() {
  local dir="$1"; shift
  local log
  log=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$log" sh -c '"$@" >/dev/null 2>&1; sync -f "$0"' "$dir" "$@" || true
  awk '{ printf "%s %d\n", $1, $2 / 1024 }' "$log"
  rm -f "$log"
}

printf '%-16s %-12s %9s %8s %8s %9s %6s\n' file tool seconds peak_MB items items/s ratio
for file in "$@"; do
  name=$(basename "$file")
  cat "$file" >/dev/null
  d="$out_root/$name"
  rm -rf "$d"; mkdir -p "$d/open" "$d/eml" "$d/msg" "$d/readpst" "$d/readpst-j0"
  # The fastest exporter goes first: every other row is measured against it.
  read -r j0 mb < <(measure "$d/readpst-j0" readpst -j 0 -e -o "$d/readpst-j0" "$file")
  j0_items=$(find "$d/readpst-j0" -type f | wc -l)
  rm -rf "$d/readpst-j0"
  row() {
    awk -v n="$name" -v t="$1" -v s="$2" -v m="$3" -v i="$4" -v b="$j0" \
      'BEGIN { printf "%-16s %-12s %9s %8s %8s %9.0f %6.2f\n", n, t, s, m, i, (s > 0 ? i / s : 0), (b > 0 ? s / b : 0) }'
  }
  row "readpst -j0" "$j0" "$mb" "$j0_items"
  read -r s mb < <(measure "$d/open" "$inspect" open --mode "$mode" --out "$d/open" "$file")
  row "open" "$s" "$mb" "$(find "$d/open" -type f | wc -l)"
  read -r s mb < <(measure "$d/eml" "$inspect" save --mode "$mode" --as eml --out "$d/eml" "$file")
  row "save eml" "$s" "$mb" "$(find "$d/eml" -type f | wc -l)"
  rm -rf "$d/open" "$d/eml"
  read -r s mb < <(measure "$d/msg" "$inspect" save --mode "$mode" --as msg --out "$d/msg" "$file")
  row "save msg" "$s" "$mb" "$(find "$d/msg" -type f | wc -l)"
  rm -rf "$d/msg"
  read -r s mb < <(measure "$d/readpst" readpst -e -o "$d/readpst" "$file")
  row "readpst -e" "$s" "$mb" "$(find "$d/readpst" -type f | wc -l)"
  rm -rf "$d/readpst"
done
