# Shared start of the benchmark scripts (sourced, not run): reads
# [--build DIR] [--mode quick|advance] FILE..., checks that pst_inspect and
# readpst are there, and makes $out_root (removed at the end unless $BENCH_OUT
# names it). Sets: build, mode, inspect, out_root; leaves the files in "$@".
build="$(cd "$(dirname "$0")/.." && pwd)/build"
mode=quick
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --mode) mode="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--build DIR] [--mode quick|advance] FILE..." >&2; exit 2; }
inspect="$build/bench/pst_inspect"
[ -x "$inspect" ] || { echo "no $inspect: build the project first" >&2; exit 1; }
command -v readpst >/dev/null || { echo "readpst is missing (apt-get install pst-utils)" >&2; exit 1; }

out_root="${BENCH_OUT:-$(mktemp -d)}"
cleanup() { [ -n "${BENCH_OUT:-}" ] || rm -rf "$out_root"; }
trap cleanup EXIT
