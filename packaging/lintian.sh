#!/bin/sh
# Runs lintian the way Velumo's package is judged: packaging/lintian.sh CHANGES_OR_DEB...
# Every tag is shown, pedantic, informational and experimental ones too, with its explanation;
# a package in order makes it print nothing. The overrides, each with its reason, are in
# debian/velumo.lintian-overrides. Run as root, it runs lintian as nobody, since lintian
# unpacks what it checks and warns when it has root's rights; nobody must be able to read the
# files then.
set -eu
as=
if [ "$(id -u)" = 0 ]; then
    as="setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent"
fi
exec $as lintian --pedantic --info --display-info --display-experimental "$@"
