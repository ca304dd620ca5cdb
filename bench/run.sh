#!/bin/sh
# Velumo's benchmarks: bench/run.sh [--update-docs] [BUILD_DIR]
# BUILD_DIR (build by default) is configured with -DVELUMO_BUILD_BENCH=ON and built first. The
# plot goes to the work folder, whose path is printed; --update-docs writes it over the README's
# picture, docs/history-scaling.png. A benchmark that fails fails the script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
update_docs=false
if [ "${1:-}" = --update-docs ]; then
    update_docs=true
    shift
fi
build=${1:-$here/../build}
cmake -S "$here/.." -B "$build" -DVELUMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
build=$(cd "$build" && pwd)
work=$(mktemp -d)
chmod 755 "$work" # Samba's guest account runs the test networks' message commands from inside
# Networks of namespaces are taken down however the script ends.
trap 'for lab in "$work/lab" "$work/group" "$work/receiving"; do
          [ -f "$lab/prefix" ] && "$here/../tests/netlab.sh" down "$lab"
      done' EXIT
echo "work folder: $work"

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

# Start-up with remembered names against start-up with none, and the history update after a
# send with 10,000 names.
echo "== start-up with remembered names (median of 20 runs each, alternating)"
set --
for names in 0 10 1000 10000; do
    mkdir "$work/names$names"
    cp "$build/bin/velumo" "$work/names$names/"
    if [ "$names" -gt 0 ]; then
        awk -v n="$names" 'BEGIN { print "[Settings]"; print "AlwaysOnTop=0"; print "[Computers]";
            for (i = 0; i < n; i++) printf "Computer%d=workstation-%d.example.lan\n", i, i }' \
            >"$work/names$names/Velumo.ini"
    fi
    set -- "$@" "$work/names$names/velumo"
done
echo "names	mapped ms	drawn ms	peak KiB"
XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-nolisten tcp" "$build/bench/startup_bench" 20 "$@" |
    sed 's|^.*/names\([0-9]*\)/velumo|\1|' | tee "$work/names.txt"
awk -F'\t' 'NR == 1 { d = $3 } NR > 1 { printf "%s names: drawn %.2fx of none\n", $1, $3 / d }' \
    "$work/names.txt"
XDG_RUNTIME_DIR="$work/runtime" "$build/bench/save_bench" 10000
if command -v gnuplot >/dev/null; then
    gnuplot <<PLOT
set terminal pngcairo size 560,300 font "DejaVu Sans,9"
set output "$work/history-scaling.png"
set title "Velumo start-up by the number of remembered names"
set xlabel "remembered names"
set ylabel "ms from start"
set xrange [-0.3:3.3]
set yrange [0:*]
set key left top
set grid ytics
plot "$work/names.txt" using 0:3:xtic(1) with linespoints lw 2 pt 7 title "window drawn", \
     "$work/names.txt" using 0:2 with linespoints lw 2 pt 5 title "window mapped"
PLOT
    if $update_docs; then
        cp "$work/history-scaling.png" "$here/../docs/history-scaling.png"
        echo "plot written to docs/history-scaling.png"
    else
        echo "plot written to $work/history-scaling.png"
    fi
fi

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

# A message from net send to the receiver's message file, against smbclient -M by hand, on
# the test network of namespaces (needs root).
if [ "$(id -u)" = 0 ]; then
    echo "== net send against smbclient -M (median of 20 runs each, alternating)"
    mkdir -m 755 "$work/lab"
    "$here/../tests/netlab.sh" up "$work/lab"
    "$build/bench/net_bench" "$work/lab" "$build/bin/net" 20
    "$here/../tests/netlab.sh" down "$work/lab"
fi

# net send '*' to a workgroup of eight, two of them taking no connections (tests/netlab.sh's
# group8), from its start to its exit, against net send NAME to the six others one after
# another (needs root).
if [ "$(id -u)" = 0 ]; then
    echo "== net send '*' to 8, 2 taking no connections, against the 6 one by one (median of 5)"
    mkdir -m 755 "$work/group"
    "$here/../tests/netlab.sh" up "$work/group" group8
    "$build/bench/group_bench" "$work/group" "$build/bin/net" 5
    "$here/../tests/netlab.sh" down "$work/group"
fi

# Memory of an idle messenger (nothing received yet) against the minimal Qt program showing its
# label: the peak resident memory of each, alternating, on a bare X server.
echo "== idle messenger against a minimal Qt program, peak memory (median of 7 runs each)"
mkdir -m 700 "$work/idle"
messenger_guard=5B0E7A3C-92D4-4F61-8C2B-E6A41D7F3B90
XDG_RUNTIME_DIR="$work/runtime" HOME="$work/idle" xvfb-run -a -s "-nolisten tcp" sh -c '
    peak() { sed -n "s/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
    for run in 1 2 3 4 5 6 7; do
        "$1" & pid=$!
        until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do sleep 0.05; done
        sleep 1; echo "minimal $(peak "$pid")"; kill "$pid"; wait "$pid" 2>/dev/null
        "$2" & pid=$!
        # Watching its inboxes once its guard listens.
        until [ -S "$XDG_RUNTIME_DIR/$3.socket" ]; do sleep 0.05; done
        sleep 1; echo "messenger $(peak "$pid")"; kill "$pid"; wait "$pid" 2>/dev/null
    done' sh "$build/bench/minimal_qt" "$build/bin/velumo-messenger" "$messenger_guard" |
    sort -k1,1 -k2n | awk '{ v[$1, ++n[$1]] = $2 } END {
        a = v["minimal", int((n["minimal"] + 1) / 2)]; b = v["messenger", int((n["messenger"] + 1) / 2)]
        printf "minimal %d KiB, idle messenger %d KiB: %.2fx\n", a, b, b / a }'

# A message from net send on one computer to the messenger's popup on the other, against the
# message file that smbd hands to the message command, on two computers in namespaces whose
# Samba velumo-receiving set up (needs root).
if [ "$(id -u)" = 0 ]; then
    echo "== receiving: net send to the popup, against smbd's message file (20 rounds)"
    lab="$work/receiving"
    mkdir -m 755 "$lab" "$lab/app"
    for program in net velumo-messenger velumo-deliver; do cp "$build/bin/$program" "$lab/app/"; done
    "$here/../tests/netlab.sh" net "$lab" pair
    "$build/bin/velumo-receiving" enable --config "$lab/vlb/smb.conf" --spool "$lab/spool" \
        --deliver "$lab/app/velumo-deliver" root >/dev/null 2>&1
    "$here/../tests/netlab.sh" start "$lab" vla vlb
    mkdir -m 700 "$lab/home" "$lab/runtime"
    prefix=$(cat "$lab/prefix")
    NET_SEND_SMB_CONF="$lab/vla/smb.conf" "$here/../tests/with-x.sh" sh -c '
        ip netns exec "$1-vlb" env HOME="$2/home" XDG_RUNTIME_DIR="$2/runtime" \
            VELUMO_SPOOL="$2/spool" "$2/app/velumo-messenger" & messenger=$!
        until [ -S "$2/runtime/$4.socket" ]; do sleep 0.05; done
        "$3" "$1-vla" "$2/app/net" VLB 20; status=$?
        kill "$messenger"; exit "$status"' sh "$prefix" "$lab" "$build/bench/receive_bench" \
        "$messenger_guard"
    "$here/../tests/netlab.sh" down "$lab"
fi
