#!/usr/bin/env bash
# Opens every item of each FILE with pst_inspect and exports the same file
# with readpst (Debian pst-utils) in one go, then prints wall times, peak
# memory and the ratios. Run by hand; numbers go into notes, never into tests.
#
#   bench/open_vs_readpst.sh [--build DIR] [--mode quick|advance] FILE...
#
# Each tool writes into its own fresh folder under $BENCH_OUT (default: a
# temporary folder, removed at the end). The files are read once first so
# every tool finds them in the page cache.
set -euo pipefail

# shellcheck source=bench/bench_common.sh
. "$(dirname "$0")/bench_common.sh"

# Runs a command with GNU time; prints "seconds peak_MB".
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %d\n", $1, $2 / 1024 }' "$log"
  rm -f "$log"
}

printf '%-28s %10s %10s %10s %9s %9s\n' file tool seconds peak_MB items ratio
for file in "$@"; do
  name=$(basename "$file")
  cat "$file" >/dev/null
  d="$out_root/$name"
  rm -rf "$d"; mkdir -p "$d/ours" "$d/readpst-j0" "$d/readpst"
  read -r ours_s ours_mb < <(measure "$inspect" open --mode "$mode" --out "$d/ours" "$file")
  items=$(find "$d/ours" -type f | wc -l)
  read -r j0_s j0_mb < <(measure readpst -j 0 -e -o "$d/readpst-j0" "$file")
  read -r rp_s rp_mb < <(measure readpst -e -o "$d/readpst" "$file")
  rp_items=$(find "$d/readpst" -type f | wc -l)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
  printf '%-28s %10s %10s %10s %9s %9s\n' "$name" pst_inspect "$ours_s" "$ours_mb" "$items" 1.00
  printf '%-28s %10s %10s %10s %9s %9s\n' "$name" "readpst-j0" "$j0_s" "$j0_mb" "$rp_items" "$(ratio "$ours_s" "$j0_s")"
  printf '%-28s %10s %10s %10s %9s %9s\n' "$name" readpst "$rp_s" "$rp_mb" "$rp_items" "$(ratio "$ours_s" "$rp_s")"
done
echo "ratio: pst_inspect time / tool time (at most 2 is the goal against readpst -j 0)"
