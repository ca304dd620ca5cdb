#!/bin/sh
# The desktop entries and the AppStream metainfo through their validators; a warning or a hint
# counts as a fault. check-desktop.sh ENTRY... METAINFO...
status=0
for file in "$@"; do
    case $file in
    *.desktop)
        # Quiet when the entry is clean; errors, warnings and hints are printed.
        out=$(desktop-file-validate "$file" 2>&1)
        code=$?
        faulty=$out
        ;;
    *.metainfo.xml)
        # Findings come as E:, W:, I: and P: lines; hints alone leave the exit status 0.
        out=$(appstreamcli validate --no-net --pedantic "$file" 2>&1)
        code=$?
        faulty=$(printf '%s\n' "$out" | grep -E '^[EWIP]: ')
        ;;
    *)
        echo "check-desktop.sh: neither a desktop entry nor metainfo: $file"
        exit 2
        ;;
    esac
    if [ "$code" -ne 0 ] || [ -n "$faulty" ]; then
        printf '%s (exit %s):\n%s\n' "$file" "$code" "$out"
        status=1
    fi
done
exit "$status"
