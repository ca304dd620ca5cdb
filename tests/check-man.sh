#!/bin/sh
# Formats each manual page as lintian does, with every warning of groff and man on: any output
# at all is a fault. check-man.sh PAGE...
status=0
for page in "$@"; do
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
        2>&1 >/dev/null)
    code=$?
    if [ "$code" -ne 0 ] || [ -n "$out" ]; then
        echo "$page (exit $code):"
        echo "$out"
        status=1
    fi
done
exit "$status"
