#!/bin/sh
# Small networks of Samba computers for net send, in network namespaces of their own that a
# bridge joins, with no way out.
#
#   netlab.sh up DIR                the receivers below, their daemons running
#   netlab.sh net DIR pair          the pair below: namespaces and Samba configurations only
#   netlab.sh start DIR HOST...     starts smbd and nmbd of each host; returns once they answer
#   netlab.sh down DIR              stops everything and removes the namespaces
#
# The receivers (up):
#   snd   198.18.0.10  the sender; also a Samba server that r1 is connected to
#   r1    198.18.0.11  workgroup TRIO: smbd and nmbd, a message command
#   r2    198.18.0.12  workgroup TRIO: smbd and nmbd, a message command
#   r3    198.18.0.13  workgroup TRIO: nmbd only, its smbd is down
#   r4    198.18.0.14  workgroup OTHERS: smbd and nmbd, no message command
#   r5    198.18.0.15  workgroup OTHERS: smbd refusing SMB1, nmbd, a message command
#   drop  198.18.0.16  nftables drops every packet to ports 137 and 139
# The sender's resolver knows r1 as r1.lab and r1-with-a-long-host-name.lab. A receiver's
# message command copies each message to DIR/spool/HOST/<time>-<sender>.
#
# The pair (net ... pair), two computers of workgroup VELUMO as Debian sets them up, Samba's
# defaults refusing messages until the test's velumo-receiving turns receiving on:
#   vla   198.18.1.10
#   vlb   198.18.1.11
#
# DIR must be open to the guest user (nobody), who runs the message commands. Every process
# started leads a process group of its own (smbd signals its whole group when it ends), recorded
# in DIR/pids and stopped by down; DIR/prefix names the namespaces (<prefix>-<host>), DIR/hosts
# lists the hosts and DIR/HOST/smb.conf is each one's Samba configuration.
set -eu

command=$1
dir=$(cd "$2" && pwd)
shift 2

namespace() { echo "$(cat "$dir/prefix")-$1"; }

down() {
    if [ -f "$dir/pids" ]; then
        while read -r pid; do /bin/kill -TERM -- "-$pid" 2>/dev/null || true; done <"$dir/pids"
        sleep 0.5
        while read -r pid; do /bin/kill -KILL -- "-$pid" 2>/dev/null || true; done <"$dir/pids"
        rm -f "$dir/pids"
    fi
    if [ -f "$dir/prefix" ]; then
        for host in hub $(cat "$dir/hosts" 2>/dev/null); do
            ip netns delete "$(namespace "$host")" 2>/dev/null || true
            rm -rf "/etc/netns/$(namespace "$host")"
        done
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

# host: waits until its smbd listens, if it runs one.
await_smbd() {
    i=0
    until ip netns exec "$(namespace "$1")" ss -ltn | grep -q ':139 '; do
        i=$((i + 1)); [ "$i" -lt 300 ] || { echo "netlab: no smbd on $1" >&2; exit 1; }
        sleep 0.1
    done
}

# from name: waits until NAME<03> answers a broadcast query from another host: nmbd answers
# broadcasts once the name is registered.
await_name() {
    i=0
    until ip netns exec "$(namespace "$1")" nmblookup -s "$dir/$1/smb.conf" "$2#03" 2>/dev/null |
        grep -q "<03>"; do
        i=$((i + 1)); [ "$i" -lt 120 ] || { echo "netlab: $2 not registered" >&2; exit 1; }
        sleep 0.5
    done
}

# layout host address...: the namespaces, each joined to the bridge with its address.
network() {
    echo "vl$$" >"$dir/prefix"
    mkdir -p /run/samba
    : >"$dir/pids"
    : >"$dir/hosts"
    hub=$(namespace hub)
    ip netns add "$hub"
    ip -n "$hub" link set lo up
    ip -n "$hub" link add br0 type bridge
    ip -n "$hub" link set br0 up
    while [ $# -gt 0 ]; do
        host=$1 address=$2
        shift 2
        echo "$host" >>"$dir/hosts"
        ns=$(namespace "$host")
        ip netns add "$ns"
        ip link add "$(cat "$dir/prefix")$host" type veth peer name eth0 netns "$ns"
        ip link set "$(cat "$dir/prefix")$host" netns "$hub"
        ip -n "$hub" link set "$(cat "$dir/prefix")$host" master br0 up
        ip -n "$ns" link set lo up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" addr add "$address/24" brd + dev eth0
    done
}

up() {
    network snd 198.18.0.10 r1 198.18.0.11 r2 198.18.0.12 r3 198.18.0.13 r4 198.18.0.14 \
        r5 198.18.0.15 drop 198.18.0.16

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

    nt1="server min protocol = NT1"
    configure snd 198.18.0.10 TRIO "$nt1" "[pub]" "path = $dir/spool/snd" "guest ok = yes"
    configure r1 198.18.0.11 TRIO "$nt1" "$(echo "$message" | sed s/HOST/r1/)"
    configure r2 198.18.0.12 TRIO "$nt1" "$(echo "$message" | sed s/HOST/r2/)"
    configure r3 198.18.0.13 TRIO "$nt1"
    configure r4 198.18.0.14 OTHERS "$nt1"
    configure r5 198.18.0.15 OTHERS "server min protocol = SMB2_02" \
        "$(echo "$message" | sed s/HOST/r5/)"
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
    for host in snd r1 r2 r4 r5; do await_smbd "$host"; done
    for host in r1 r2 r3 r4 r5; do await_name snd "$(echo "$host" | tr a-z A-Z)"; done

    # r1 stays connected to the sender's server, as a user of its share.
    snd=$(namespace snd)
    setsid ip netns exec "$(namespace r1)" sh -c \
        "sleep 100000 | smbclient -s '$dir/r1/smb.conf' //198.18.0.10/pub -N >'$dir/r1/client.out' 2>&1" &
    echo $! >>"$dir/pids"
    i=0
    until ip netns exec "$snd" smbstatus -s "$dir/snd/smb.conf" -b 2>/dev/null | grep -q 198.18.0.11; do
        i=$((i + 1)); [ "$i" -lt 100 ] || { echo "netlab: r1 did not connect" >&2; exit 1; }
        sleep 0.1
    done
}

pair() {
    network vla 198.18.1.10 vlb 198.18.1.11
    configure vla 198.18.1.10 VELUMO
    configure vlb 198.18.1.11 VELUMO
}

# Starts the daemons of each host and waits until its server listens and its names, aliases
# included, answer another host of the network.
daemons() {
    for host in "$@"; do
        start "$host" smbd
        start "$host" nmbd
    done
    for host in "$@"; do
        await_smbd "$host"
        asker=$(grep -vx "$host" "$dir/hosts" | head -n 1)
        for name in $(echo "$host" | tr a-z A-Z) $(testparm -s --suppress-prompt \
            --parameter-name="netbios aliases" "$dir/$host/smb.conf" 2>/dev/null); do
            await_name "$asker" "$name"
        done
    done
}

case "$command" in
up) up ;;
net) [ "${1-}" = pair ] && pair || { echo "netlab.sh: unknown layout ${1-}" >&2; exit 2; } ;;
start) daemons "$@" ;;
down) down ;;
*) echo "usage: netlab.sh up|net|start|down DIR ..." >&2; exit 2 ;;
esac
