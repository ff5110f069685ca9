#!/usr/bin/env bash
# Times the advance scan against `dd` reading the same cached file, in turn,
# and prints the medians: dd's MB/s, the advance scan's MB/s (scan_bench), the
# ratio scan / dd and the peak memory scan_bench reports. The goal: the scan
# at 0.8 of dd's speed or better, under 40 MB.
#
#   bench/scan_vs_dd.sh [--runs N] [--cpus LIST] FILE BUILD...
#
# Each round reads FILE once with `dd bs=4M` (four times the scan's own 1 MB
# reads) and then runs BUILD/bench/scan_bench FILE for every BUILD given, so
# that two builds (before and after a change) are measured side by side under
# the same load. --runs sets the rounds (default 7); --cpus pins every run to
# the same cores with taskset (default: the cores of this shell).
set -euo pipefail

runs=7
cpus=""
usage() {
  echo "usage: $0 [--runs N] [--cpus LIST] FILE BUILD..." >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift 2 ;;
    --cpus) [ $# -ge 2 ] || usage; cpus="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
file="$1"
shift
[ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
for build in "$@"; do
  [ -x "$build/bench/scan_bench" ] || { echo "no $build/bench/scan_bench: build it first" >&2; exit 1; }
done
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
cat "$file" >/dev/null
echo "$(date -u '+%F %T UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), cores ${cpus:-all}, $runs rounds, $file"
for ((round = 1; round <= runs; round++)); do
  # dd prints "... copied, S s, R MB/s" on its last line; the bytes and
  # seconds give MB/s in the same unit (2^20) as scan_bench.
  "${pin[@]}" dd if="$file" of=/dev/null bs=4M 2>&1 | tail -n 1 |
    awk '{ printf "dd %.1f\n", $1 / 1048576 / $(NF - 3) }' >>"$results"
  for build in "$@"; do
    "${pin[@]}" "$build/bench/scan_bench" "$file" |
      awk -v b="$build" '/^advance scan/ { printf "scan %s %s\n", b, $5 } /^peak RSS/ { printf "rss %s %s\n", b, $3 }' >>"$results"
  done
done
dd=$(awk '$1 == "dd" { print $2 }' "$results" | median)
printf '%-40s %10s %10s %7s %8s\n' build "dd MB/s" "scan MB/s" ratio "peak MB"
for build in "$@"; do
  scan=$(awk -v b="$build" '$1 == "scan" && $2 == b { print $3 }' "$results" | median)
  rss=$(awk -v b="$build" '$1 == "rss" && $2 == b { print $3 }' "$results" | median)
  printf '%-40s %10.0f %10.0f %7.2f %8.0f\n' "$build" "$dd" "$scan" "$(awk -v s="$scan" -v d="$dd" 'BEGIN { print s / d }')" "$rss"
done
echo "medians of $runs rounds; ratio: scan MB/s / dd MB/s"
