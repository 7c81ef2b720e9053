#!/usr/bin/env bash
# The whole-run benchmark (bench/update/whole_run.py) twice in one go: the Linux velmora-cli and
# velmora-cli.exe under Wine, each against the Linux velmora-sim, then the Windows build's
# connect and transfer times set against the Linux build's (goal: at most 1.02).
# With --line tty the line is a pseudo-terminal (velmora-sim --pty): the Linux program opens its
# link, velmora-cli.exe the prefix's COM5 mapped to it; each build's transfer phase is then also
# set against its wire-time bound (goal: at most 1.02).
# Usage: scripts/wine_bench.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR] [whole_run.py options...]
# (default build/ci and build/windows, --baud 115200 --state service --state normal)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
linux="${1:-$root/build/ci}"
win="${2:-$root/build/windows}"
shift 2 2>/dev/null || shift $#
options=("$@")
((${#options[@]})) || options=(--baud 115200 --state service --state normal)
python=/usr/bin/python3

for f in "$linux/cli/velmora-cli" "$linux/sim/velmora-sim" "$linux/tools/mapgen/velmora-mapgen" \
         "$win/cli/velmora-cli.exe"; do
  [ -e "$f" ] || { echo "wine_bench: $f is missing (build it first)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-bench.XXXXXX")"
use_wine_prefix "$work/prefix"
unset DISPLAY
# A persistent wineserver is not ended by its clients going: ended here, before its prefix goes.
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# The wineserver stays up between the runs, as it would on a desktop. It keeps the ordinary
# priority: with velmora-sim and velmora-cli under the real-time policy on two cores, a third
# real-time process made the Windows runs slower, not steadier. Its output goes to a file: a COM
# port's terminal that hangs up (velmora-sim --pty ending) makes it list its objects there (see
# scripts/wine_test.sh).
wineserver -p >"$work/wineserver.log" 2>&1
# The first program of a server starts the prefix's own processes (services, the desktop),
# which inherit its output: under ctest, a pipe that then never ends, and the first test waits
# for it until its time-out. Started here once, with their output away from any pipe.
wine cmd /c exit </dev/null >/dev/null 2>&1

printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$win/cli/velmora-cli.exe" >"$work/velmora-cli-wine"
chmod +x "$work/velmora-cli-wine"

run() {  # run NAME CLI [whole_run.py options...]
  local name="$1" cli="$2"
  shift 2
  echo "== $name"
  "$python" "$root/bench/update/whole_run.py" --cli "$cli" --sim "$linux/sim/velmora-sim" \
    --mapgen "$linux/tools/mapgen/velmora-mapgen" --work "$work/$name" "${options[@]}" "$@" | tee "$work/$name.txt" \
    || echo "(whole_run.py found problems in these runs; see above)"
}
run linux "$linux/cli/velmora-cli"
windows_port=()
if [[ " ${options[*]} " == *" --line tty "* ]]; then
  # The prefix's COM5 is the link whole_run.py has velmora-sim make for each run: Wine opens the
  # path a dosdevices entry names when the port is opened, so the link may come and go.
  mkdir -p "$work/windows"
  ln -sfn "$work/windows/tty" "$WINEPREFIX/dosdevices/com5"
  windows_port=(--tty-port COM5)
fi
run windows "$work/velmora-cli-wine" "${windows_port[@]}"

# The table rows: "  state   baud | connect bound ratio | transfer wire think ratio us | ...".
echo
echo "Windows build under Wine against the Linux build (time / time; goal at most 1.02):"
"$python" - "$work/linux.txt" "$work/windows.txt" <<'PY'
import re
import sys

def rows(path):
    out = {}
    for line in open(path):
        m = re.match(r"\s*(service|normal)\s+(\d+) \|\s+([\d.]+)\s+[\d.]+\s+[\d.]+ \|"
                     r"\s+([\d.]+)\s+[\d.]+\s+[\d.]+\s+([\d.]+)", line)
        if m:
            out[(m.group(1), int(m.group(2)))] = tuple(float(m.group(i)) for i in (3, 4, 5))
    return out

linux, windows = rows(sys.argv[1]), rows(sys.argv[2])
worst = 0.0
for key in sorted(linux):
    if key not in windows:
        continue
    (lc, lt, lr), (wc, wt, wr) = linux[key], windows[key]
    worst = max(worst, wc / lc, wt / lt)
    print(f"{key[0]:>7} {key[1]:>6} baud: connect {wc:.3f} s / {lc:.3f} s = {wc / lc:.4f}, "
          f"transfer {wt:.3f} s / {lt:.3f} s = {wt / lt:.4f}; transfer against its wire-time "
          f"bound: Linux {lr:.4f}, Wine {wr:.4f}")
print(f"worst {worst:.4f} (goal 1.02)")
PY
