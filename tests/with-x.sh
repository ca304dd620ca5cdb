#!/bin/sh
# Runs a command on a private X display of its own, with the openbox window manager, and stops
# both afterwards: with-x.sh COMMAND [ARGUMENTS...]
set -u

dir=$(mktemp -d)
trap 'kill "$wm" "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT INT TERM

# Xvfb picks a free display and writes its number to the file descriptor given.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
server=$!
i=0
while [ ! -s "$dir/display" ]; do
    i=$((i + 1))
    if [ "$i" -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "with-x.sh: Xvfb did not start" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
# A runtime folder of its own, so that programs under test never meet those of other runs.
XDG_RUNTIME_DIR="$dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

HOME="$dir" openbox >"$dir/openbox.log" 2>&1 &
wm=$!
# The window manager is ready once it has announced itself on the root window.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    if [ "$i" -gt 200 ]; then
        echo "with-x.sh: openbox did not start" >&2
        cat "$dir/openbox.log" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"
status=$?
exit "$status"
