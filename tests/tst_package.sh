#!/bin/sh
# tst_package SOURCE_DIR VERSION: Velumo's Debian package, from the tree to this computer and
# off it again. It builds the package with packaging/build-deb.sh, checks what it holds against
# tst_package.files and its control fields, runs lintian on it, installs it with dpkg, runs the
# installed programs and checks their version notes, desktop entries and AppStream metadata,
# then removes and purges it and checks that nothing of it is left. On the way it sets up
# receiving with the installed velumo-receiving, in this computer's own /etc/samba/smb.conf, for
# a user of its own: an upgrade keeps the set-up, dpkg -r takes it out again (the file byte for
# byte as it was, the inbox with an unread message kept), dpkg -P takes the spool and the backup.
# A second round installs and removes the package with no smb.conf at all.
#
# Needs root for dpkg -i (exit 77, skipped, otherwise). When dpkg knows velumo already, installed
# or with its configuration files left, that one is this computer's: the test leaves it alone and
# is skipped; so it is when receiving is set up here already (Velumo's lines in smb.conf, the
# spool or the backup there). smb.conf is saved first and put back whatever happens.
set -eu

skip=77
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR VERSION" >&2; exit 2; }
src=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
expected=$here/tst_package.files

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "tst_package: $*"; }

if [ "$(id -u)" != 0 ]; then
    echo "tst_package: needs root to install the package; skipped"
    exit $skip
fi
# The second letter of the status is n only when nothing of the package is on the disk.
status=$(dpkg-query -W -f '${db:Status-Abbrev}' velumo 2>/dev/null || true)
case $status in
'' | ?n*) ;;
*)
    echo "tst_package: velumo is on this computer already (dpkg status '$status'); the test"
    echo "installs and purges its own build, so it leaves that one alone: skipped"
    exit $skip
    ;;
esac

conf=/etc/samba/smb.conf
backup=$conf.velumo-backup
spool=/var/spool/velumo
if { [ -f "$conf" ] && grep -q '# Velumo: ' "$conf"; } || [ -e "$spool" ] || [ -e "$backup" ]; then
    echo "tst_package: receiving is set up on this computer already ($conf, $spool or $backup);"
    echo "the test sets it up and takes it away with the package, so it leaves that alone: skipped"
    exit $skip
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tst_package.XXXXXX")
installed=
user=
# smb.conf as it was, owner, mode and times too; put back at the end, whatever happened.
if [ -f "$conf" ]; then
    cp -p "$conf" "$work/smb.conf.saved"
fi
cleanup() {
    status=$?
    if [ -n "$installed" ]; then
        dpkg -P velumo >"$work/cleanup.log" 2>&1 || cat "$work/cleanup.log" >&2
    fi
    if [ -f "$work/smb.conf.saved" ] && ! cmp -s "$work/smb.conf.saved" "$conf"; then
        cp -p "$work/smb.conf.saved" "$conf"
        echo "tst_package: put $conf back as it was" >&2
    fi
    rm -rf "$spool" "$backup"
    if [ -n "$user" ]; then
        userdel "$user" 2>/dev/null || true
        groupdel "$user" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# --- The build --------------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
started=$(date +%s)
if ! "$src/packaging/build-deb.sh" "$work/deb" >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    fail "the package build failed"
fi
step "built the package in $(($(date +%s) - started)) s"
deb=$work/deb/velumo_${version}_${arch}.deb
changes=$work/deb/velumo_${version}_${arch}.changes
[ -f "$deb" ] || fail "no velumo_${version}_${arch}.deb: is $version, the project's version," \
    "the version of the newest entry in debian/changelog? The build made:" "$(ls "$work/deb")"
[ "$(tail -n 1 "$work/build.log")" = "$deb" ] || fail "build-deb.sh did not name $deb last"

# --- What the package holds -------------------------------------------------------------------
# contents: one line per entry, "TYPE PATH [TARGET]", TYPE the first letter of the mode.
dpkg-deb -c "$deb" | awk '{
    path = substr($6, 2); if (path != "/") sub(/\/$/, "", path)
    print substr($1, 1, 1), path, ($7 == "->" ? $8 : "")
}' >"$work/contents"
awk '$2 != "/" && $2 != "/usr" && $2 !~ "^/usr/" && $2 != "/etc" && $2 !~ "^/etc/"' \
    "$work/contents" >"$work/outside"
[ ! -s "$work/outside" ] || fail "the package puts files outside /usr and /etc:" \
    "$(cat "$work/outside")"

programs=
while read -r path rest; do
    case $path in '' | '#'*) continue ;; esac
    entry=$(awk -v p="$path" '$2 == p' "$work/contents")
    [ -n "$entry" ] || fail "the package lacks $path"
    case $rest in
    '->'*)
        target=${rest#->}
        target=$(echo "$target" | awk '{print $1}')
        [ "$entry" = "l $path $target" ] || fail "$path is not a link to $target: $entry"
        ;;
    esac
    case " $rest " in *' --version '*) programs="$programs $path" ;; esac
done <"$expected"
step "the package holds the $(grep -c '^/' "$expected") expected paths, nothing outside /usr and /etc"

[ "$(dpkg-deb -f "$deb" Package)" = velumo ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
# smbclient carries the messages; the Qt and C libraries come from dpkg-shlibdeps.
for needed in smbclient libqt6core6 libqt6widgets6 libc6; do
    echo "$depends" | tr ',' '\n' | awk '{print $1}' | grep -qx "$needed" ||
        fail "Depends lacks $needed: $depends"
done
step "Depends: $depends"

# --- lintian ----------------------------------------------------------------------------------
# On the .changes: the binary packages, the source package and the .buildinfo.
# Its caches go with the test's own folder.
TMPDIR="$work" "$src/packaging/lintian.sh" "$changes" >"$work/lintian.log" 2>&1 || true
[ ! -s "$work/lintian.log" ] || fail "lintian: $(cat "$work/lintian.log")"
step "lintian says nothing"

# --- Installed --------------------------------------------------------------------------------
# Folders of the package that are there before it, such as /usr/bin, stay after the purge.
awk '$1 == "d" {print $2}' "$work/contents" | while read -r dir; do
    [ ! -d "$dir" ] || echo "$dir"
done >"$work/folders-before"
installed=yes
dpkg -i "$deb" >"$work/install.log" 2>&1 || fail "dpkg -i: $(cat "$work/install.log")"
[ "$(dpkg-query -W -f '${db:Status-Abbrev}' velumo)" = "ii " ] || fail "velumo is not installed"
package=$(dpkg-query -W -f '${Package} ${Version}' velumo)
[ "$package" = "velumo $version" ] || fail "dpkg-query says $package"
step "installed $package"

word=$(echo "$version" | sed 's/\./\\./g')
# The installed programs run in a home of their own, never in the home of whoever runs the test.
home=$work/home
mkdir -p "$home/.local/share" "$home/.config" "$home/spool"
mkdir -m 700 "$home/runtime"
for program in $programs; do
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
        XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" \
        VELUMO_SPOOL="$home/spool" "$program" --version </dev/null 2>&1) ||
        fail "$program --version failed: $output"
    echo "$output" | head -n 1 | grep -qw -- "$word" ||
        fail "$program --version does not say $version: $output"
    step "$program --version: $(echo "$output" | head -n 1)"
done

# Every executable carries the package's name and version, as the About box shows them; dh_strip
# must have left the note in.
note=$(dpkg-query -W -f '{"type":"deb","os":"debian","name":"${Package}","version":"${Version}"}' velumo)
awk '$1 == "-" {print $2}' "$work/contents" | while read -r file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    metadata=$(readelf -n --wide "$file" | sed -n 's/.*Packaging Metadata: //p')
    [ "$metadata" = "$note" ] || fail "$file: the package metadata note says '$metadata'"
    echo "$file"
done >"$work/elf"
[ -s "$work/elf" ] || fail "the package holds no executable"
step "version notes right in:" "$(tr '\n' ' ' <"$work/elf")"

# The installed desktop entries and AppStream metadata, as strictly as the tree's (a warning or a
# hint is a fault).
grep -E '^- /(usr/share/applications/.*\.desktop|etc/xdg/autostart/.*\.desktop|usr/share/metainfo/.*\.metainfo\.xml) ' \
    "$work/contents" | awk '{print $2}' >"$work/desktop"
if [ -s "$work/desktop" ]; then
    # shellcheck disable=SC2046 # the paths hold no blanks
    "$here/check-desktop.sh" $(cat "$work/desktop") >"$work/validate.log" 2>&1 ||
        fail "installed desktop files: $(cat "$work/validate.log")"
    step "valid:" "$(tr '\n' ' ' <"$work/desktop")"
fi

# --- Receiving set up, kept by an upgrade -----------------------------------------------------
# The installed velumo-receiving on this computer's smb.conf, for a user of the test's own, who
# gets a message and does not read it. Reinstalling the package is an upgrade: the old prerm and
# postrm run with "upgrade", and the set-up must be there as it was afterwards.
# The programs run without a spool of the caller's: the package's set-up uses the default one.
if [ -f "$conf" ]; then
    user=vtp$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
    useradd -M -U -s /bin/sh "$user" || fail "useradd $user"
    env -u VELUMO_SPOOL velumo-receiving enable "$user" >"$work/enable.log" 2>&1 ||
        fail "velumo-receiving enable: $(cat "$work/enable.log")"
    grep -q '# Velumo: ' "$conf" || fail "enable put nothing into $conf"
    [ -f "$backup" ] || fail "enable wrote no $backup"
    env -u VELUMO_SPOOL velumo-net send "$user" "not read before the package goes" \
        >"$work/send.log" 2>&1 || fail "velumo-net send $user: $(cat "$work/send.log")"
    inbox=$spool/$user
    [ "$(find "$inbox" -name '*.msg' | wc -l)" = 1 ] || fail "no message in $inbox"
    cp -p "$conf" "$work/smb.conf.enabled"
    step "receiving set up for $user in $conf, one message in $inbox"

    dpkg -i "$deb" >"$work/upgrade.log" 2>&1 || fail "dpkg -i again: $(cat "$work/upgrade.log")"
    cmp -s "$work/smb.conf.enabled" "$conf" || fail "the upgrade changed $conf:" \
        "$(diff "$work/smb.conf.enabled" "$conf")"
    [ "$(find "$inbox" -name '*.msg' | wc -l)" = 1 ] || fail "the upgrade lost the message"
    step "an upgrade keeps the set-up and the message"
else
    step "no $conf (Samba is not installed): receiving is not set up"
fi

# --- Removed, then purged ---------------------------------------------------------------------
dpkg-query -W -f '${Conffiles}\n' velumo | awk 'NF {print $1}' >"$work/conffiles"
dpkg -r velumo >"$work/remove.log" 2>&1 || fail "dpkg -r: $(cat "$work/remove.log")"
if [ -n "$user" ]; then
    # Byte for byte, owner and mode as they were before enable.
    cmp -s "$work/smb.conf.saved" "$conf" || fail "after dpkg -r, $conf is not as it was:" \
        "$(diff "$work/smb.conf.saved" "$conf")"
    [ "$(stat -c '%U:%G %a' "$conf")" = "$(stat -c '%U:%G %a' "$work/smb.conf.saved")" ] ||
        fail "after dpkg -r, $conf is $(stat -c '%U:%G %a' "$conf")"
    [ "$(find "$inbox" -name '*.msg' | wc -l)" = 1 ] ||
        fail "dpkg -r did not keep the unread message in $inbox: $(cat "$work/remove.log")"
    [ "$(stat -c '%U %a' "$inbox")" = "$user 3733" ] ||
        fail "the kept inbox is $(stat -c '%U %a' "$inbox")"
    step "dpkg -r took receiving out of $conf (as it was, byte for byte), kept $inbox"
fi
awk '$1 != "d" {print $2}' "$work/contents" | while read -r file; do
    if grep -qxF "$file" "$work/conffiles"; then
        [ -e "$file" ] || fail "dpkg -r removed the configuration file $file"
    elif [ -e "$file" ] || [ -L "$file" ]; then
        fail "$file is left after dpkg -r"
    fi
done
dpkg -P velumo >"$work/purge.log" 2>&1 || fail "dpkg -P: $(cat "$work/purge.log")"
installed=
awk '{print $2}' "$work/contents" | while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        if ! [ -d "$path" ] || ! grep -qxF "$path" "$work/folders-before"; then
            fail "$path is left after dpkg -P"
        fi
    fi
done
case $(dpkg-query -W -f '${db:Status-Abbrev}' velumo 2>/dev/null || true) in
'' | ?n*) ;;
*) fail "dpkg still knows velumo after dpkg -P" ;;
esac
for path in "$spool" "$backup"; do
    [ ! -e "$path" ] || fail "$path is left after dpkg -P"
done
if [ -n "$user" ]; then
    cmp -s "$work/smb.conf.saved" "$conf" || fail "dpkg -P changed $conf"
fi
step "removed and purged; nothing of the package is left, no spool, no backup"

# --- Without smb.conf -------------------------------------------------------------------------
# A computer without Samba: the package installs, goes and is purged, and no smb.conf appears.
if [ -f "$conf" ]; then
    mv "$conf" "$work/smb.conf.moved"
fi
installed=yes
dpkg -i "$deb" >"$work/install2.log" 2>&1 || fail "dpkg -i without $conf: $(cat "$work/install2.log")"
dpkg -r velumo >"$work/remove2.log" 2>&1 || fail "dpkg -r without $conf: $(cat "$work/remove2.log")"
dpkg -P velumo >"$work/purge2.log" 2>&1 || fail "dpkg -P without $conf: $(cat "$work/purge2.log")"
installed=
[ ! -e "$conf" ] || fail "removing the package made $conf"
if [ -f "$work/smb.conf.moved" ]; then
    mv "$work/smb.conf.moved" "$conf"
fi
step "without $conf: installed, removed and purged"
