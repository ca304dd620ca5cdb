#!/bin/sh
# tst_install_prefix BUILD_DIR VERSION: cmake --install puts everything under the folder it is
# given, with --prefix at install time and with DESTDIR, each alone and both together. For each
# case: install_manifest.txt names nothing outside the prefix (but the autostart entry in
# /etc/xdg/autostart for the prefix /usr), every file it names is in the staging folder and the
# staging folder holds nothing else, the autostart entry is where the desktop looks for it, and
# velumo-net is a relative link that resolves to the staged private net and runs it.
#
# Needs no root: every case installs into a temporary folder. The build's own manifest (what a
# real cmake --install wrote there) is put back at the end.
set -eu

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR VERSION" >&2; exit 2; }
build=$(cd "$1" && pwd)
version=$2
manifest=$build/install_manifest.txt

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
configured=$(cache CMAKE_INSTALL_PREFIX)
bindir=$(cache CMAKE_INSTALL_BINDIR)
libexecdir=$(cache CMAKE_INSTALL_LIBEXECDIR)
if [ -z "$configured" ] || [ -z "$bindir" ] || [ -z "$libexecdir" ]; then
    fail "no install prefix, bindir or libexecdir in $build/CMakeCache.txt"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tst_install_prefix.XXXXXX")
if [ -e "$manifest" ]; then
    cp -p "$manifest" "$work/manifest.saved"
fi
cleanup() {
    status=$?
    if [ -e "$work/manifest.saved" ]; then
        cp -p "$work/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# check NAME DESTDIR PREFIX: installs with DESTDIR (empty: none) and --prefix PREFIX (empty: the
# configured one), then checks the staging folder, DESTDIR or else PREFIX itself.
n=0
check() {
    name=$1
    n=$((n + 1))
    out=$work/$n
    destdir=$2
    prefix=${3:-$configured}
    stage=${destdir:-$prefix}
    if [ -n "$3" ]; then
        set -- --prefix "$3"
    else
        set --
    fi
    if [ -n "$destdir" ]; then
        DESTDIR=$destdir cmake --install "$build" "$@" >"$out.log" 2>&1 ||
            fail "$name: cmake --install: $(cat "$out.log")"
    else
        env -u DESTDIR cmake --install "$build" "$@" >"$out.log" 2>&1 ||
            fail "$name: cmake --install: $(cat "$out.log")"
    fi
    [ -s "$manifest" ] || fail "$name: no $manifest"

    case $prefix in
    /usr | /usr/) autostart=/etc/xdg/autostart ;;
    *) autostart=${prefix%/}/etc/xdg/autostart ;;
    esac
    autostart=$autostart/velumo-messenger.desktop

    # The manifest ends without a line feed.
    : >"$out.listed"
    while IFS= read -r file || [ -n "$file" ]; do
        case $file in
        "${prefix%/}"/* | "$autostart") ;;
        *) fail "$name: the manifest names $file, outside the prefix $prefix" ;;
        esac
        [ -e "$destdir$file" ] || [ -L "$destdir$file" ] ||
            fail "$name: the manifest names $file, which is not in $stage"
        echo "$destdir$file" >>"$out.listed"
    done <"$manifest"
    find "$stage" ! -type d | sort >"$out.found"
    sort -o "$out.listed" "$out.listed"
    cmp -s "$out.listed" "$out.found" ||
        fail "$name: what is in $stage is not what the manifest names:" \
            "$(diff "$out.listed" "$out.found")"
    [ -f "$destdir$autostart" ] || fail "$name: no autostart entry $destdir$autostart"

    link=$destdir${prefix%/}/$bindir/velumo-net
    net=$destdir${prefix%/}/$libexecdir/velumo/net
    [ -L "$link" ] || fail "$name: $link is not a symbolic link"
    case $(readlink "$link") in
    /*) fail "$name: $link is an absolute link: $(readlink "$link")" ;;
    esac
    [ "$(readlink -f "$link")" = "$(readlink -f "$net")" ] ||
        fail "$name: $link leads to $(readlink -f "$link"), not to $net"
    said=$("$link" --version 2>&1) || fail "$name: $link --version: $said"
    [ "$said" = "velumo-net (Velumo) $version" ] || fail "$name: $link --version says: $said"
    echo "tst_install_prefix: $name: $(wc -l <"$out.found") files under $stage," \
        "autostart entry $autostart"
}

check "--prefix" "" "$work/prefix"
check "--prefix with a trailing slash" "" "$work/slash/"
check "DESTDIR" "$work/destdir" ""
check "DESTDIR, --prefix /usr" "$work/usr" /usr
check "DESTDIR, --prefix /opt/velumo" "$work/opt" /opt/velumo
