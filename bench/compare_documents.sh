#!/usr/bin/env bash
# Keeps the documents of every item of the sample files, to check a change of
# the composer or the engine byte for byte against an earlier build.
#
#   bench/compare_documents.sh save [--build DIR] [--samples DIR] OUT
#       opens every item of every sample (quick and advance scans) with
#       `pst_probe open` and saves every folder with `pst_probe save --as
#       eml`; keeps the documents, the saved files and the JSON lines in OUT.
#   bench/compare_documents.sh compare OLD NEW
#       compares two such folders. What differs from run to run is evened out
#       first: the boundaries a composer makes up anew for every document
#       (numbered in order of appearance), the Date a saved item without a
#       date of its own gets (the time of the save: any Date of today), the
#       timings of the JSON lines and the output folder's own path. Prints
#       each file that differs and exits 1 when any does.
set -euo pipefail

usage() {
  echo "usage: $0 save [--build DIR] [--samples DIR] OUT | compare OLD NEW" >&2
  exit 2
}

case "${1:-}" in
save)
  shift
  build="$(cd "$(dirname "$0")/.." && pwd)/build"
  samples=/work/shared/testdata/pst
  while [ $# -gt 1 ]; do
    case "$1" in
      --build) build="$2"; shift 2 ;;
      --samples) samples="$2"; shift 2 ;;
      *) usage ;;
    esac
  done
  [ $# -eq 1 ] || usage
  out="$1"
  inspect="$build/bench/pst_probe"
  [ -x "$inspect" ] || { echo "no $inspect: build the project first" >&2; exit 1; }
  mkdir -p "$out"
  for file in "$samples"/*; do
    name=$(basename "$file")
    for mode in quick advance; do
      d="$out/$mode/$name"
      rm -rf "$d"; mkdir -p "$d/open" "$d/eml"
      "$inspect" open --mode "$mode" --out "$d/open" "$file" >"$d/open.jsonl" 2>"$d/open.err" || true
      "$inspect" save --mode "$mode" --as eml --out "$d/eml" "$file" >"$d/eml.jsonl" 2>"$d/eml.err" || true
    done
  done
  find "$out" -type f | wc -l | xargs echo "files kept:"
  ;;
compare)
  [ $# -eq 3 ] || usage
  exec python3 - "$2" "$3" <<'PY'
import os, re, sys, time
old, new = sys.argv[1], sys.argv[2]
today = time.strftime('%-d %b %Y').encode()
date_now = re.compile(rb'^Date: \w{3}, ' + re.escape(today) + rb' \d\d:\d\d:\d\d [+-]\d{4}\r?$', re.M)

def normalise(data, root):
    # Boundaries are numbered in order of appearance and replaced longest
    # first, so that one boundary holding another is replaced whole.
    names = {}
    for b in re.findall(rb'boundary="([^"]+)"', data):
        names.setdefault(b, b'BOUNDARY%d' % (len(names) + 1))
    for b in sorted(names, key=len, reverse=True):
        data = data.replace(b, names[b])
    data = re.sub(rb'"elapsed_ms":\d+', b'"elapsed_ms":0', data)
    data = data.replace(root.rstrip('/').encode(), b'ROOT')
    return date_now.sub(b'Date: TODAY', data)

def files(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}

a, b = files(old), files(new)
status = 0
for f in sorted(a ^ b):
    print('only in', old if f in a else new + ':', f)
    status = 1
for f in sorted(a & b):
    with open(os.path.join(old, f), 'rb') as x, open(os.path.join(new, f), 'rb') as y:
        x, y = x.read(), y.read()
    if x != y and normalise(x, old) != normalise(y, new):
        print('differs:', f)
        status = 1
print('compared %d files: %s' % (len(a & b), 'all equal' if status == 0 else 'differences above'))
sys.exit(status)
PY
  ;;
*) usage ;;
esac
