#!/bin/sh
# A small network of Samba receivers for net send, in network namespaces of its own that a
# bridge joins, with no way out: netlab.sh up DIR | netlab.sh down DIR
#
#   snd   198.18.0.10  the sender; also a Samba server that r1 is connected to
#   r1    198.18.0.11  workgroup TRIO: smbd and nmbd, a message command
#   r2    198.18.0.12  workgroup TRIO: smbd and nmbd, a message command
#   r3    198.18.0.13  workgroup TRIO: nmbd only, its smbd is down
#   r4    198.18.0.14  workgroup OTHERS: smbd and nmbd, no message command
#   r5    198.18.0.15  workgroup OTHERS: smbd refusing SMB1, nmbd, a message command
#   drop  198.18.0.16  nftables drops every packet to ports 137 and 139
#
# The sender's resolver knows r1 as r1.lab and r1-with-a-long-host-name.lab.
#
# A receiver's message command copies each message to DIR/spool/HOST/<time>-<sender>. DIR must
# be open to the guest user (nobody), who runs it. Every process started leads a process group of
# its own (smbd signals its whole group when it ends), recorded in DIR/pids and stopped by down;
# DIR/prefix names the namespaces (<prefix>-<host>).
set -eu

command=$1
dir=$(cd "$2" && pwd)

namespace() { echo "$(cat "$dir/prefix")-$1"; }

down() {
    if [ -f "$dir/pids" ]; then
        while read -r pid; do /bin/kill -TERM -- "-$pid" 2>/dev/null || true; done <"$dir/pids"
        sleep 0.5
        while read -r pid; do /bin/kill -KILL -- "-$pid" 2>/dev/null || true; done <"$dir/pids"
        rm -f "$dir/pids"
    fi
    if [ -f "$dir/prefix" ]; then
        for host in hub snd r1 r2 r3 r4 r5 drop; do
            ip netns delete "$(namespace "$host")" 2>/dev/null || true
        done
        rm -rf "/etc/netns/$(namespace snd)"
    fi
}

# host address workgroup [extra smb.conf lines]
configure() {
    host=$1 address=$2 workgroup=$3
    shift 3
    mkdir -p "$dir/$host/lock" "$dir/$host/state" "$dir/$host/cache" "$dir/$host/private" \
        "$dir/$host/pid" "$dir/$host/ncalrpc" "$dir/spool/$host"
    chmod 0777 "$dir/spool/$host"
    {
        echo "[global]"
        echo "netbios name = $(echo "$host" | tr a-z A-Z)"
        echo "workgroup = $workgroup"
        echo "interfaces = $address/24"
        echo "bind interfaces only = yes"
        echo "smb ports = 139"
        echo "server min protocol = NT1"
        echo "disable netbios = no"
        for directory in lock state cache pid; do
            echo "$directory directory = $dir/$host/$directory"
        done
        echo "private dir = $dir/$host/private"
        echo "ncalrpc dir = $dir/$host/ncalrpc"
        echo "log file = $dir/$host/log.%m"
        echo "guest account = nobody"
        echo "map to guest = Bad User"
        echo "load printers = no"
        echo "printcap name = /dev/null"
        echo "disable spoolss = yes"
        for line in "$@"; do echo "$line"; done
    } >"$dir/$host/smb.conf"
}

start() { # host program; the daemon makes a session of its own
    # Samba keeps some sockets in /run/samba whatever the configuration says (nmbd's
    # "unexpected" socket, for one); each daemon gets a /run/samba of its own. ip netns exec
    # runs it in a mount namespace of its own already, so the mount stays there.
    ip netns exec "$(namespace "$1")" sh -c \
        "mount -t tmpfs netlab /run/samba && exec $2 -F -s '$dir/$1/smb.conf'" \
        >"$dir/$1/$2.out" 2>&1 &
    echo $! >>"$dir/pids"
}

up() {
    echo "vl$$" >"$dir/prefix"
    mkdir -p /run/samba
    : >"$dir/pids"
    hub=$(namespace hub)
    ip netns add "$hub"
    ip -n "$hub" link set lo up
    ip -n "$hub" link add br0 type bridge
    ip -n "$hub" link set br0 up
    number=10
    for host in snd r1 r2 r3 r4 r5 drop; do
        ns=$(namespace "$host")
        ip netns add "$ns"
        ip link add "$(cat "$dir/prefix")$host" type veth peer name eth0 netns "$ns"
        ip link set "$(cat "$dir/prefix")$host" netns "$hub"
        ip -n "$hub" link set "$(cat "$dir/prefix")$host" master br0 up
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" addr add "198.18.0.$number/24" brd 198.18.0.255 dev eth0
        number=$((number + 1))
    done

    # Host names for the sender's resolver: ip netns exec puts this file over /etc/hosts.
    mkdir -p "/etc/netns/$(namespace snd)"
    printf '127.0.0.1 localhost\n198.18.0.11 r1.lab r1-with-a-long-host-name.lab\n' \
        >"/etc/netns/$(namespace snd)/hosts"

    cat >"$dir/spool.sh" <<'SPOOL'
#!/bin/sh
# The message command: message file, spool folder, sender.
cp "$1" "$2/$(date +%s%N)-$3"
rm -f "$1"
SPOOL
    chmod 0755 "$dir/spool.sh"
    message="message command = /bin/sh $dir/spool.sh %s $dir/spool/HOST %f &"

    configure snd 198.18.0.10 TRIO "[pub]" "path = $dir/spool/snd" "guest ok = yes"
    configure r1 198.18.0.11 TRIO "$(echo "$message" | sed s/HOST/r1/)"
    configure r2 198.18.0.12 TRIO "$(echo "$message" | sed s/HOST/r2/)"
    configure r3 198.18.0.13 TRIO
    configure r4 198.18.0.14 OTHERS
    configure r5 198.18.0.15 OTHERS "$(echo "$message" | sed s/HOST/r5/)"
    sed -i 's/^server min protocol = NT1/server min protocol = SMB2_02/' "$dir/r5/smb.conf"
    ip netns exec "$(namespace drop)" nft -f - <<'RULES'
table inet netlab {
    chain input {
        type filter hook input priority 0; policy accept;
        tcp dport 139 drop
        udp dport 137 drop
    }
}
RULES

    for host in snd r1 r2 r4 r5; do start "$host" smbd; done
    for host in r1 r2 r3 r4 r5; do start "$host" nmbd; done

    # Ready once every server listens and every name answers.
    snd=$(namespace snd)
    for host in snd r1 r2 r4 r5; do
        i=0
        until ip netns exec "$(namespace "$host")" ss -ltn | grep -q ':139 '; do
            i=$((i + 1)); [ "$i" -lt 300 ] || { echo "netlab: no smbd on $host" >&2; exit 1; }
            sleep 0.1
        done
    done
    for host in r1 r2 r3 r4 r5; do
        name=$(echo "$host" | tr a-z A-Z)
        i=0
        until ip netns exec "$snd" nmblookup -s "$dir/snd/smb.conf" "$name#03" 2>/dev/null |
            grep -q "<03>"; do
            i=$((i + 1)); [ "$i" -lt 120 ] || { echo "netlab: $name not registered" >&2; exit 1; }
            sleep 0.5
        done
    done

    # r1 stays connected to the sender's server, as a user of its share.
    setsid ip netns exec "$(namespace r1)" sh -c \
        "sleep 100000 | smbclient -s '$dir/r1/smb.conf' //198.18.0.10/pub -N >'$dir/r1/client.out' 2>&1" &
    echo $! >>"$dir/pids"
    i=0
    until ip netns exec "$snd" smbstatus -s "$dir/snd/smb.conf" -b 2>/dev/null | grep -q 198.18.0.11; do
        i=$((i + 1)); [ "$i" -lt 100 ] || { echo "netlab: r1 did not connect" >&2; exit 1; }
        sleep 0.1
    done
}

case "$command" in
up) up ;;
down) down ;;
*) echo "usage: netlab.sh up|down DIR" >&2; exit 2 ;;
esac
