#!/bin/sh
# Velumo's benchmarks: bench/run.sh [--update-docs] [BUILD_DIR]
# BUILD_DIR (build by default) is configured with -DVELUMO_BUILD_BENCH=ON and built first. Each
# benchmark prints what it measured as it goes; at the end the script prints the report, the
# README's tables with the commit and the machine they were measured on, and writes it and the
# plot to the work folder, whose path is printed. --update-docs puts the report into the README
# (between its bench-report marks) and the plot over docs/history-scaling.png. A benchmark that
# fails fails the script.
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
# So are the users made for the flood.
flood_users=
clean_up() {
    for lab in "$work/lab" "$work/group" "$work/receiving"; do
        [ -f "$lab/prefix" ] && "$here/../tests/netlab.sh" down "$lab"
    done
    for user in $flood_users; do userdel -r "$user" 2>/dev/null; done
}
trap clean_up EXIT
echo "work folder: $work"
report="$work/report.md"

# Thousands with commas, as the README writes them.
commas='function commas(n,  s) { s = sprintf("%d", n); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]([,.]|$)/, ",&", s); return s }'

# What the figures were measured at and on.
commit=$(git -C "$here/.." rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$here/.." status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit with uncommitted changes"
fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
qt=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null | sed 's/[+~-].*//')
{
    echo "Measured by \`bench/run.sh\` at commit $commit on $(date -u +%Y-%m-%d): $(nproc) cores"
    echo "($cpu), $memory, Linux $(uname -r | cut -d- -f1), Debian $(cat /etc/debian_version), Qt ${qt:-6}."
} >"$report"

# Start-up to the first drawn window and peak memory, Velumo against two yardsticks: a minimal
# Qt Widgets program showing a label, and one with the same kinds of controls as Velumo's window.
# On a bare X server, so that no window manager takes part; the times come from the X events
# of the window (its map, then its first damage).
mkdir "$work/app" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/bin/velumo" "$work/app/"
echo "== start-up and peak memory (median of 30 runs each, alternating)"
echo "program	mapped ms	drawn ms	peak KiB"
XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-nolisten tcp" "$build/bench/startup_bench" 30 \
    "$build/bench/minimal_qt" "$build/bench/minimal_controls" "$work/app/velumo" |
    tee "$work/startup.txt"
awk -F'\t' "$commas"'
    $1 == "ratio" { rm[$2, $3] = $4; rd[$2, $3] = $5; rp[$2, $3] = $6; next }
    { mapped[NR] = $2; drawn[NR] = $3; peak[NR] = $4 }
    END {
        print ""
        print "Start-up and memory, median of 30 alternating runs on a bare Xvfb display (the ratios"
        print "are the medians of the ratios run by run):"
        print ""
        print "| Measure | minimal Qt | same controls | velumo | against minimal | against controls |"
        print "|---|---|---|---|---|---|"
        printf "| start to window mapped | %.1f ms | %.1f ms | %.1f ms | %.2f× | %.2f× |\n", mapped[1], mapped[2], mapped[3], rm[3, 1], rm[3, 2]
        printf "| start to window drawn | %.1f ms | %.1f ms | %.1f ms | %.2f× | %.2f× |\n", drawn[1], drawn[2], drawn[3], rd[3, 1], rd[3, 2]
        printf "| peak memory | %s KiB | %s KiB | %s KiB | %.2f× | %.2f× |\n", commas(peak[1]), commas(peak[2]), commas(peak[3]), rp[3, 1], rp[3, 2]
    }' "$work/startup.txt" >>"$report"

# Start-up with remembered names against start-up with none, and the history update after a
# send with 10,000 names.
echo "== start-up with remembered names (median of 20 runs each, alternating)"
set --
for names in 0 10 1000 10000 100000; do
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
awk -F'\t' "$commas"'
    $1 == "ratio" { if ($3 == 1) against[$2] = $5; next }
    { names[NR] = $1; drawn[NR] = $3; peak[NR] = $4; count = NR }
    END {
        against[1] = 1
        print ""
        print "Start-up with remembered names, median of 20 alternating runs (against none: the"
        print "median of the ratios run by run):"
        print ""
        print "| Names | drawn | against none | peak memory |"
        print "|---|---|---|---|"
        for (i = 1; i <= count; ++i)
            printf "| %s | %.1f ms | %.2f× | %s KiB |\n", commas(names[i]), drawn[i], against[i], commas(peak[i])
    }' "$work/names.txt" >>"$report"
for names in 10000 100000; do
    XDG_RUNTIME_DIR="$work/runtime" "$build/bench/save_bench" "$names"
done | tee "$work/save.txt"
awk "$commas"'
    { ms[NR] = $5; names[NR] = $3 }
    END {
        print ""
        printf "The history update after a send (median of 25, in process): %s ms with %s names,", ms[1], commas(names[1])
        printf " %s ms with %s.\n", ms[2], commas(names[2])
    }' "$work/save.txt" >>"$report"
# Loading the messenger's store of 100,000 messages, as a messenger does when it starts.
echo "== loading the store of 100,000 messages (median of 15 loads, each in a process of its own)"
"$build/bench/store_bench" 100000 15 | tee "$work/store.txt"
awk "$commas"'
    { gsub(/[(),:]/, ""); printf "\nLoading the messenger" q "s store of %s messages (%s MB, median of 15 loads, each in a process of its own): %s ms, and %s KiB for its index.\n", commas($4), sprintf("%.1f", $6 / 1e6), $8, commas($10) }' \
    q="'" "$work/store.txt" >>"$report"
# The messenger's start to its first popup (the one message left unacknowledged) with an empty
# store and with 100,000 acknowledged messages before that one, alternating run by run.
echo "== start to the first popup, empty store and 100,000 messages (median of 21 runs each)"
for messages in 0 100000; do
    mkdir -p "$work/popup-$messages"
    "$build/bench/popup_bench" --fill "$work/popup-$messages" "$messages"
done
"$here/../tests/with-x.sh" "$build/bench/popup_bench" 21 "$build/bin/velumo-messenger" \
    "$work/popup-0" "$work/popup-100000" | tee "$work/popup.txt"
awk "$commas"'
    $1 == "against" { against = $5; memory = $6; next }
    { drawn[++n] = $3; resident[n] = $4 }
    END { printf "\nThe messenger" q "s start to its first popup drawn (median of 21 alternating runs): %s ms with an empty store, %s ms with 100,000 messages (%.2f× run by run), and %s KiB more memory (%s KiB against %s KiB).\n", drawn[1], drawn[2], against, commas(memory), commas(resident[2]), commas(resident[1]) }' \
    q="'" "$work/popup.txt" >>"$report"
if command -v gnuplot >/dev/null; then
    grep -v '^ratio' "$work/names.txt" >"$work/names-plot.txt"
    gnuplot <<PLOT
set terminal pngcairo size 560,300 font "DejaVu Sans,9"
set output "$work/history-scaling.png"
set title "Velumo start-up by the number of remembered names"
set xlabel "remembered names"
set ylabel "ms from start"
set xrange [-0.3:4.3]
set yrange [0:*]
set key left top
set grid ytics
plot "$work/names-plot.txt" using 0:3:xtic(1) with linespoints lw 2 pt 7 title "window drawn", \
     "$work/names-plot.txt" using 0:2 with linespoints lw 2 pt 5 title "window mapped"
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
# shellcheck disable=SC2016 # the script takes its values as arguments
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
' sh "$work/app" | tee "$work/cpu.txt"
awk '{ printf "\nThe CPU time velumo uses while a net that takes 3 seconds runs: %s s.\n", $(NF - 1) }' \
    "$work/cpu.txt" >>"$report"

# A message from net send to the receiver's message file, against smbclient -M by hand, on
# the test network of namespaces (needs root).
if [ "$(id -u)" = 0 ]; then
    echo "== net send against smbclient -M (median of 20 runs each, alternating)"
    mkdir -m 755 "$work/lab"
    "$here/../tests/netlab.sh" up "$work/lab"
    "$build/bench/net_bench" "$work/lab" "$build/bin/net" 20 | tee "$work/net.txt"
    "$here/../tests/netlab.sh" down "$work/lab"
    awk -F'\t' '{ v[NR] = $2 } END {
        printf "\nFrom net send R1 to the message file at the receiver (median of 20 alternating runs): "
        printf "%s against %s for smbclient -M R1 typed by hand (%s).\n", v[1], v[2], v[3] }' \
        "$work/net.txt" | sed 's/x)\.$/×)./' >>"$report"
fi

# net send '*' to workgroups of receivers in namespaces (tests/netlab.sh's group): 8, 32, 64 and
# 200 that all take messages, and 64 of which 40 drop connections to port 139; each against the
# slowest single send to one of them and against smbclient -M to each by hand (needs root).
if [ "$(id -u)" = 0 ]; then
    echo "== net send '*' to 8, 32, 64 and 200, and to 64 of which 40 take no connections (median of 5)"
    : >"$work/group.txt"
    for shape in "8 0" "32 0" "64 0" "200 0" "64 40"; do
        rm -rf "$work/group"
        mkdir -m 755 "$work/group"
        # shellcheck disable=SC2086 # the number of receivers and of those dropping, two words
        "$here/../tests/netlab.sh" up "$work/group" group $shape
        "$build/bench/group_bench" "$work/group" "$build/bin/net" 5 | tee -a "$work/group.txt"
        "$here/../tests/netlab.sh" down "$work/group"
    done
    awk -F'\t' -v q="'" '
        $1 == "receivers" { n++; receivers[n] = $2 }
        $1 == "taking no connections" { dropping[n] = $2 }
        /to exit/ { exit_[n] = $2 }
        /to the last arrival/ { last[n] = $2 }
        /^smbclient/ { hand[n] = $2 }
        /^slowest/ { single[n] = $2 }
        /ratio of \* to the slowest/ { againstSingle[n] = $2 }
        END {
            print ""
            printf "net send %s to a workgroup of receivers in namespaces, median of 5 runs: from its start to\n", q "*" q
            print "the last arrival (the time the receiver" q "s message command names the file) and to net" q "s exit,"
            print "against the slowest single net send NAME to one of those that take messages, and against"
            print "smbclient -M to each of those by hand, 32 at a time, on this same computer (which also runs"
            print "every receiver):"
            print ""
            print "| Receivers | taking no connections | to the last arrival | to exit | slowest single send | exit against it | smbclient -M to each | last arrival against it |"
            print "|---|---|---|---|---|---|---|---|"
            for (i = 1; i <= n; ++i)
                printf "| %s | %s | %s | %s | %s | %s | %s | %.2fx |\n", receivers[i], dropping[i], last[i], exit_[i], single[i], againstSingle[i], hand[i], last[i] / hand[i]
        }' "$work/group.txt" | sed 's/\([0-9]\)x |/\1× |/g' >>"$report"
fi

# Memory of an idle messenger (nothing received yet, started in the background as the session
# starts it) against the minimal Qt program showing its label: the peak resident memory of each, alternating, on a bare X server.
echo "== idle messenger against a minimal Qt program, peak memory (median of 7 runs each)"
mkdir -m 700 "$work/idle"
messenger_guard=5B0E7A3C-92D4-4F61-8C2B-E6A41D7F3B90
# shellcheck disable=SC2016 # the script takes its values as arguments
XDG_RUNTIME_DIR="$work/runtime" HOME="$work/idle" xvfb-run -a -s "-nolisten tcp" sh -c '
    peak() { sed -n "s/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
    for run in 1 2 3 4 5 6 7; do
        "$1" & pid=$!
        until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do sleep 0.05; done
        sleep 1; echo "minimal $(peak "$pid")"; kill "$pid"; wait "$pid" 2>/dev/null
        "$2" --background & pid=$!
        # Watching its inboxes once its guard listens: started as the session starts it, since
        # a start by hand opens the message list.
        until [ -S "$XDG_RUNTIME_DIR/$3.socket" ]; do sleep 0.05; done
        sleep 1; echo "messenger $(peak "$pid")"; kill "$pid"; wait "$pid" 2>/dev/null
    done' sh "$build/bench/minimal_qt" "$build/bin/velumo-messenger" "$messenger_guard" |
    sort -k1,1 -k2n | awk '{ v[$1, ++n[$1]] = $2 } END {
        a = v["minimal", int((n["minimal"] + 1) / 2)]; b = v["messenger", int((n["messenger"] + 1) / 2)]
        printf "minimal %d KiB, idle messenger %d KiB: %.2fx\n", a, b, b / a }' | tee "$work/idle.txt"
awk "$commas"'{ printf "\nPeak memory of an idle messenger (median of 7): %s KiB, against %s KiB for the minimal Qt program (%.2f×).\n", commas($6), commas($2), $6 / $2 }' \
    "$work/idle.txt" >>"$report"

# The messenger's list with a store of 10,000 and of 100,000 messages: opened as the menu entry
# opens it and searched as one types, in process on a display with a window manager; then the
# first start by hand, which loads the store and shows the list, from the start of the process to
# the list drawn, against the minimal Qt program on a bare X server.
echo "== the messenger's list with 10,000 and 100,000 messages (median of 15 rounds)"
"$here/../tests/with-x.sh" "$build/bench/list_bench" 15 10000 100000 | tee "$work/list.txt"
echo "== the first start by hand, showing the list (median of 20 runs each, alternating)"
for messages in 10000 100000; do
    mkdir -p "$work/list$messages/runtime" "$work/list$messages/spool"
    chmod 700 "$work/list$messages/runtime"
    "$build/bench/list_bench" --fill "$work/list$messages/home/.local/share/Velumo/messages.log" \
        "$messages"
    env -u XDG_DATA_HOME HOME="$work/list$messages/home" XDG_RUNTIME_DIR="$work/list$messages/runtime" \
        VELUMO_SPOOL="$work/list$messages/spool" xvfb-run -a -s "-nolisten tcp" \
        "$build/bench/startup_bench" 20 "$build/bench/minimal_qt" "$build/bin/velumo-messenger" |
        sed "s/^/$messages	/"
done | tee "$work/list-start.txt"
awk -F'\t' "$commas"'
    FNR == NR { median[$2, $3] = $4; largest[$2, $3] = $5; next }
    $2 ~ /minimal_qt$/ { minimal[$1] = $4 }
    $2 ~ /velumo-messenger$/ { drawn[$1] = $4 }
    END {
        split("open|first key|next keys|backspace|no match|key at first frame|open and key at first frame", measure, "|")
        split("from the menu entry" q "s request to the list drawn|the first key of a search, to its answer drawn (every message looked through)|each key after it (through what the key before found)|each key taken back (every message again)|a key no message holds (every text read to its end)|a key typed the moment the list is first drawn, to its answer|from the request to that answer", what, "|")
        print ""
        print "The messenger" q "s list (`bench/list_bench`, in process, median of 15 rounds, each with a messenger"
        print "made anew; the slowest round in brackets), in ms:"
        print ""
        print "| Measure | 10,000 messages | 100,000 messages |"
        print "|---|---|---|"
        for (i = 1; i <= 7; ++i)
            printf "| %s | %s (%s) | %s (%s) |\n", what[i], median[10000, measure[i]], largest[10000, measure[i]], median[100000, measure[i]], largest[100000, measure[i]]
        printf "| the first start by hand, from the start of the process to the list drawn (median of 20; the minimal Qt program %s and %s) | %s | %s |\n", minimal[10000], minimal[100000], drawn[10000], drawn[100000]
    }' q="'" "$work/list.txt" "$work/list-start.txt" >>"$report"

# A message from net send on one computer to the messenger's popup on the other, on two
# computers in namespaces whose Samba velumo-receiving set up (needs root). smbd hands every
# message to its message command, Velumo's or any other's; so each round sends to a plain
# message command first (to the name PLAIN, whose message command only renames the file), then
# right after it to Velumo's, and Velumo's part is the difference of the two, round by round.
if [ "$(id -u)" = 0 ]; then
    echo "== receiving: net send to the popup, against a plain message command (20 paired rounds)"
    lab="$work/receiving"
    mkdir -m 755 "$lab" "$lab/app"
    for program in net velumo-messenger velumo-deliver; do cp "$build/bin/$program" "$lab/app/"; done
    "$here/../tests/netlab.sh" net "$lab" pair
    "$build/bin/velumo-receiving" enable --config "$lab/vlb/smb.conf" --spool "$lab/spool" \
        --deliver "$lab/app/velumo-deliver" root >/dev/null 2>&1
    # Velumo's message command behind a script that hands the messages sent to the name PLAIN
    # (smbd's %L, the name called) to the plain message command instead, so that both pay the
    # same shells before their own program.
    cat >"$lab/app/route" <<'ROUTE'
#!/bin/sh
name=$1 file=$2
shift 2
case $name in [Pp][Ll][Aa][Ii][Nn]) exec mv "$file" "$file.done" ;; esac
exec "$@"
ROUTE
    chmod 755 "$lab/app/route"
    sed -i "s|^\([[:space:]]*message command = \)\(.*\)\$|\1'$lab/app/route' '%L' '%s' \2|" "$lab/vlb/smb.conf"
    "$here/../tests/netlab.sh" start "$lab" vla vlb
    mkdir -m 700 "$lab/home" "$lab/runtime"
    prefix=$(cat "$lab/prefix")
    # shellcheck disable=SC2016 # the script takes its values as arguments
    NET_SEND_SMB_CONF="$lab/vla/smb.conf" "$here/../tests/with-x.sh" sh -c '
        ip netns exec "$1-vlb" env HOME="$2/home" XDG_RUNTIME_DIR="$2/runtime" \
            VELUMO_SPOOL="$2/spool" "$2/app/velumo-messenger" & messenger=$!
        until [ -S "$2/runtime/$4.socket" ]; do sleep 0.05; done
        "$3" "$1-vla" "$2/app/net" VLB "$5" 20; status=$?
        kill "$messenger"; exit "$status"' sh "$prefix" "$lab" "$build/bench/receive_bench" \
        "$messenger_guard" "exec smbclient -s '$lab/vla/smb.conf' -M PLAIN -I 198.18.1.11 -p 139 -U root -N" |
        tee "$work/receive.txt"
    "$here/../tests/netlab.sh" down "$lab"
    awk -F'\t' -v q="'" '
        $1 == "median" || $1 == "first" {
            file[$1] = $2; popup[$1] = $3; velumo[$1] = $4; plain[$1] = $5; added[$1] = $6
        }
        END {
            print ""
            print "Receiving, 20 paired rounds (ms). Each round sends to a plain message command (one"
            print "that renames the file smbd hands it), then to Velumo" q "s; both are timed from the"
            print "message file that smbd writes, and Velumo" q "s part is the median of their differences"
            print "round by round: velumo-deliver, the inbox, the messenger and its popup window, to its"
            print "map. It leaves out smbd" q "s running of the message command, which any message command"
            print "costs (the line below the table):"
            print ""
            print "| | message file, from the start of net send | popup mapped | file to popup | plain message command, file to its end | Velumo" q "s part |"
            print "|---|---|---|---|---|---|"
            printf "| median of the run | %s | %s | %s | %s | %s |\n", file["median"], popup["median"], velumo["median"], plain["median"], added["median"]
            printf "| first popup of a fresh messenger | %s | %s | %s | %s | %s |\n", file["first"], popup["first"], velumo["first"], plain["first"], added["first"]
            print ""
            printf "smbd running a message command, Velumo" q "s or any other" q "s (the plain one, median of the\n"
            printf "run): %s ms of every message, not Velumo" q "s part.\n", plain["median"]
        }' "$work/receive.txt" >>"$report"
fi

# Another local user floods a user's inbox in the spool while that user's messenger runs: what
# the store keeps of it, what the messenger spends on it, and how soon a real message after it is
# in the store; then the other user makes files come and go in the inbox (needs root, which
# makes both users).
if [ "$(id -u)" = 0 ]; then
    echo "== a flood from another local user: 1,000 files of 128 KiB (5 rounds), then a churn of 5 s"
    flood="$work/flood"
    mkdir -m 755 "$flood"
    receiver=vbflr$$
    attacker=vbfla$$
    useradd -m -U -s /bin/sh "$receiver"
    flood_users=$receiver
    useradd -M -U -s /usr/sbin/nologin "$attacker"
    flood_users="$receiver $attacker"
    printf '[global]\n   netbios name = floodpc\n' >"$flood/smb.conf"
    chmod 644 "$flood/smb.conf"
    "$build/bin/velumo-receiving" enable --config "$flood/smb.conf" --spool "$flood/spool" \
        --deliver /bin/true "$receiver" >/dev/null
    mkdir -m 700 "$flood/runtime"
    chown "$receiver:" "$flood/runtime"
    cp "$build/bin/velumo-messenger" "$flood/"
    # What the messenger says of the files it removes is left out.
    HOME=$(getent passwd "$receiver" | cut -d: -f6) VELUMO_SPOOL="$flood/spool" \
        NET_SEND_SMB_CONF="$flood/smb.conf" "$here/../tests/with-x.sh" \
        env XDG_RUNTIME_DIR="$flood/runtime" "$build/bench/flood_bench" \
        "$flood/spool/$receiver" "$receiver" "$attacker" "$flood/velumo-messenger" 5 1000 5 \
        2>/dev/null | tee "$work/flood.txt"
    awk -F'\t' "$commas"'
        $1 == "median" { flood = $2; real = $3; whole = $4; growth = $5; share = $6 }
        $1 == "churn" { churn = $2; churnShare = $3; after = $4 }
        END {
            print ""
            printf "A flood from another local user (median of 5 rounds): 1,000 files of 128 KiB, message files\n"
            printf "whose text is 0xFF bytes, dropped into a user" q "s inbox in the spool in %.1f ms, with that\n", flood
            print "user" q "s messenger running:"
            print ""
            print "| Measure | median |"
            print "|---|---|"
            printf "| a real message in the store, from the end of the flood | %.1f ms |\n", real
            printf "| all of the flood in the store, from its end | %.1f ms |\n", whole
            printf "| the store" q "s growth | %s bytes |\n", commas(growth)
            printf "| the messenger" q "s processor time, from the start of the flood until all of it is in | %.1f %% of a core |\n", share * 100
            print ""
            printf "Files made and removed in the inbox by another user for %.0f s: the messenger used %.1f %% of a\n", churn / 1000, churnShare * 100
            printf "core, and a real message after them was in the store %.1f ms after their end.\n", after
        }' q="'" "$work/flood.txt" >>"$report"
fi

echo
echo "== report ($report)"
cat "$report"
if $update_docs; then
    readme="$here/../README.md"
    awk -v report="$report" '
        /<!-- bench-report: begin -->/ { print; while ((getline line < report) > 0) print line; skip = 1; next }
        /<!-- bench-report: end -->/ { skip = 0 }
        !skip' "$readme" >"$work/README.md"
    if ! grep -q "bench-report: begin" "$readme"; then
        echo "bench/run.sh: the README has no bench-report marks" >&2
        exit 1
    fi
    cp "$work/README.md" "$readme"
    echo "report written into README.md"
fi
