#!/bin/sh
# Velumo's benchmarks. Run after a build: bench/run.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Start-up to the first shown window and peak memory, Velumo against a minimal Qt Widgets
# program, on a bare X server so that no window manager takes part.
mkdir "$work/app" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/bin/velumo" "$work/app/"
echo "== start-up and peak memory (median of 30 runs each, alternating)"
echo "program	mapped ms	drawn ms	peak KiB"
XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-nolisten tcp" "$build/bench/startup_bench" 30 \
    "$build/bench/minimal_qt" "$work/app/velumo" | tee "$work/startup.txt"
awk -F'\t' 'NR == 1 { m = $2; d = $3; p = $4 }
            NR == 2 { printf "velumo/minimal: mapped %.2fx, drawn %.2fx, peak memory %.2fx\n", $2 / m, $3 / d, $4 / p }' \
    "$work/startup.txt"

# CPU used by Velumo while net takes 3 seconds: the wait must cost next to nothing.
printf '#!/bin/sh\nsleep 3\n' >"$work/app/net"
chmod +x "$work/app/net"
echo "== CPU time of velumo while net runs for 3 s"
"$here/../tests/with-x.sh" sh -c '
    "$1/velumo" & pid=$!
    window=$(xdotool search --sync --onlyvisible --pid "$pid" --name "^Velumo\$")
    xdotool type pc1; xdotool key Tab; xdotool type hello
    sleep 0.5
    cpu() { cut -d" " -f1 "/proc/$pid/schedstat"; }
    before=$(cpu)
    xdotool key ctrl+Return
    until [ "$(xdotool getwindowname "$window")" = "Velumo [Sent!]" ]; do sleep 0.05; done
    after=$(cpu)
    kill "$pid"
    awk -v a="$after" -v b="$before" "BEGIN { printf \"CPU during the send: %.4f s\\n\", (a - b) / 1e9 }"
' sh "$work/app"
