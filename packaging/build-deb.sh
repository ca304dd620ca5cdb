#!/bin/sh
# Builds Velumo's Debian package from this tree: packaging/build-deb.sh OUTDIR
#
# The tree is copied to OUTDIR/src first, without .git, CMake build trees, build/ folders and
# debhelper's obj-* folders, so that the work tree stays as it is and the source package holds
# the sources alone. The package, the source package, .buildinfo and .changes land in OUTDIR,
# replacing those of an earlier build; the last line of the output names the .deb.
# Needs the Build-Depends of debian/control and dpkg-dev (make deb installs them); not root.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
case "$top/" in
"$out"/*) echo "$0: OUTDIR must not hold the tree" >&2; exit 2 ;;
esac

rm -rf "$out/src"
for old in "$out"/velumo_* "$out"/velumo-dbgsym_*; do
    [ -e "$old" ] && rm -f "$old"
done
mkdir "$out/src"

# OUTDIR itself may lie inside the tree (make deb uses build/deb): leave it out of the copy.
case "$out/" in
"$top"/*) inside="--exclude=./${out#"$top"/}" ;;
*) inside= ;;
esac
# shellcheck disable=SC2086 # $inside is one word or none
tar -C "$top" -cf - --exclude-vcs --exclude-tag-all=CMakeCache.txt --exclude=./build \
    --exclude='./obj-*' --exclude=__pycache__ $inside . | tar -C "$out/src" -xf -

cd "$out/src"
# -us -uc: nothing is signed; -J: as many jobs as there are processors.
dpkg-buildpackage -us -uc -Jauto
echo "$out/$(dpkg-parsechangelog -S Source)_$(dpkg-parsechangelog -S Version)_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
