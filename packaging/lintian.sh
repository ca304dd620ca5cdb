#!/bin/sh
# Runs lintian the way Velumo's package is judged: packaging/lintian.sh CHANGES_OR_DEB...
# Every tag is shown, pedantic, informational and experimental ones too, with its explanation;
# a package in order makes it print nothing. An override, with its reason, would go into
# debian/velumo.lintian-overrides. Run as root (CI, tst_package), lintian is told that this is
# meant: the package it unpacks is the one just built from this tree, and any other user might
# be unable to read a build folder inside a private one.
set -eu
root=
if [ "$(id -u)" = 0 ]; then
    root=--allow-root
fi
exec lintian $root --pedantic --info --display-info --display-experimental "$@"
