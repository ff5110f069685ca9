#!/usr/bin/env bash
# Times pst_probe against readpst (Debian pst-utils) on the same files in one
# go and prints a table: the time, CPU and peak memory of every run and its
# ratio to `readpst -j 0 -e`, the fastest exporter. The goal: opening every
# item and saving every item as EML each take at most 1.5 times its time, in
# under 500 MB ("ok" in the last column, else "OVER"), on every file it is run
# on, among them the 512 MB file of many small items that the cost per item
# shows most on:
#
#   build/bench/make_big_pst --size 512M --seed 7 FILE
#
# which --seed7 DIR makes in DIR (once; it is kept there) and adds to the files.
#
#   bench/speed_vs_readpst.sh [--build DIR] [--mode quick|advance]
#                             [--no-plain-readpst] [--msg] [--seed7 DIR] FILE...
#
# For each FILE, one run each, in this order:
#   readpst -j 0 -e -o DIR FILE                      the reference
#   pst_probe open --mode M --out DIR FILE
#   pst_probe save --mode M --as eml --out DIR FILE
#   pst_probe save --mode M --as msg --out DIR FILE  (only with --msg)
#   readpst -e -o DIR FILE                           (left out with --no-plain-readpst:
#                                                    it forks per folder and can take many
#                                                    minutes on a loaded machine)
# --build names the build folder whose bench/pst_probe runs (default: build/
# beside this folder), --mode the scan (default quick).
#
# Every run writes into an empty folder of its own and is followed by
# `sync -f DIR`: writing back what it wrote is part of its cost. Columns: wall,
# user and sys seconds and peak memory of the tool (GNU time; for save --as
# msg the largest of its processes), the seconds of the sync, total = wall +
# sync, the files written, and total / total of readpst -j 0 -e. The file is
# read before every run so that each tool finds it in the page cache; the
# output folder is removed after the run, outside the timing. A run that ends
# with an error (pst_probe refuses a file that another program holds locked)
# is marked "failed" with the first line of its stderr.
#
# Run by hand on a quiet machine, never in CI; with other work on the machine,
# compare user + sys rather than wall times. Outputs go under $BENCH_OUT
# (default: a temporary folder, removed at the end).
set -euo pipefail

build="$(cd "$(dirname "$0")/.." && pwd)/build"
mode=quick
plain=1
msg=0
seed7=""
usage() {
  echo "usage: $0 [--build DIR] [--mode quick|advance] [--no-plain-readpst] [--msg] [--seed7 DIR] FILE..." >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; build="$2"; shift 2 ;;
    --mode) [ $# -ge 2 ] || usage; mode="$2"; shift 2 ;;
    --no-plain-readpst) plain=0; shift ;;
    --msg) msg=1; shift ;;
    --seed7) [ $# -ge 2 ] || usage; seed7="$2"; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || [ -n "$seed7" ] || usage
[ "$mode" = quick ] || [ "$mode" = advance ] || usage
inspect="$build/bench/pst_probe"
[ -x "$inspect" ] || { echo "no $inspect: build the project first" >&2; exit 1; }
command -v readpst >/dev/null || { echo "readpst is missing (apt-get install pst-utils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (apt-get install time)" >&2; exit 1; }
if [ -n "$seed7" ]; then
  made="$seed7/big-512M-seed7.pst"
  if [ ! -e "$made" ]; then
    mkdir -p "$seed7"
    "$build/bench/make_big_pst" --size 512M --seed 7 "$made.part" >/dev/null && mv "$made.part" "$made"
  fi
  set -- "$@" "$made"
fi

out_root="${BENCH_OUT:-$(mktemp -d)}"
mkdir -p "$out_root"
[ -n "${BENCH_OUT:-}" ] || trap 'rm -rf "$out_root"' EXIT

fmt='%-18s %-12s %8s %7s %7s %7s %6s %8s %7s %6s %s\n'
# The total of the reference on the file being measured: -1 while the
# reference itself runs, 0 when it failed.
ref=0

# run FILE LABEL GOAL COMMAND... : runs COMMAND, whose output folder is $dir,
# syncs the folder and prints a row; sets last_total and last_status. GOAL=1 marks the rows
# the goal is about.
run() {
  local file="$1" label="$2" goal="$3"
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  cat "$file" >/dev/null
  local log err status=0
  log=$(mktemp)
  err=$(mktemp)
  /usr/bin/time -f '%e %U %S %M' -o "$log" "$@" >/dev/null 2>"$err" || status=$?
  local t0 t1
  t0=$(date +%s.%N)
  sync -f "$dir"
  t1=$(date +%s.%N)
  local files wall user sys kb reason
  files=$(find "$dir" -type f | wc -l)
  read -r wall user sys kb < <(tail -n 1 "$log")
  reason=$(head -n 1 "$err")
  rm -f "$log" "$err"
  rm -rf "$dir"
  last_status=$status
  last_total=$(awk -v w="$wall" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f", w + t1 - t0 }')
  awk -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" -v t0="$t0" -v t1="$t1" -v total="$last_total" \
    -v ref="$ref" -v goal="$goal" -v status="$status" -v reason="$reason" -v n="$(basename "$file")" \
    -v l="$label" -v i="$files" -v f="$fmt" '
    BEGIN {
      mb = k / 1024
      ratio = "-"
      if (status == 0 && ref == -1) ratio = "1.00"
      else if (status == 0 && ref > 0) ratio = sprintf("%.2f", total / ref)
      verdict = ""
      if (status != 0) verdict = "failed (exit " status ")" (reason != "" ? ": " reason : "")
      else if (goal == 1 && ratio == "-") verdict = "no reference"
      else if (goal == 1) verdict = (total <= 1.5 * ref && mb < 500) ? "ok" : "OVER"
      printf f, n, l, w, u, s, sprintf("%.0f", mb), sprintf("%.2f", t1 - t0), total, i, ratio, verdict
    }'
}

echo "$(date -u '+%F %T UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), scan $mode"
# shellcheck disable=SC2059
printf "$fmt" file tool wall user sys peakMB sync total files ratio verdict
for file in "$@"; do
  [ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
  name=$(basename "$file")
  dir="$out_root/$name.readpst-j0"
  ref=-1
  run "$file" "readpst -j0" 0 readpst -j 0 -e -o "$dir" "$file"
  ref=$([ "$last_status" -eq 0 ] && echo "$last_total" || echo 0)
  dir="$out_root/$name.open"
  run "$file" "open" 1 "$inspect" open --mode "$mode" --out "$dir" "$file"
  dir="$out_root/$name.eml"
  run "$file" "save eml" 1 "$inspect" save --mode "$mode" --as eml --out "$dir" "$file"
  if [ "$msg" = 1 ]; then
    dir="$out_root/$name.msg"
    run "$file" "save msg" 0 "$inspect" save --mode "$mode" --as msg --out "$dir" "$file"
  fi
  if [ "$plain" = 1 ]; then
    dir="$out_root/$name.readpst"
    run "$file" "readpst" 0 readpst -e -o "$dir" "$file"
  fi
done
echo "ratio: total / total of readpst -j0 on the same file; verdict: ratio at most 1.5 and peak under 500 MB"
