#!/bin/sh
# Small networks of Samba computers for net send, in network namespaces of their own joined by
# bridges, with no way out.
#
#   netlab.sh up DIR                the receivers below, their daemons running
#   netlab.sh up DIR LAYOUT         one of the layouts below, its daemons running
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
# defaults refusing messages until the test's velumo-receiving turns receiving on; each smbd also
# listens on its loopback address, as Samba does by default:
#   vla   198.18.1.10
#   vlb   198.18.1.11
#
# The layouts (up DIR LAYOUT) are built as people set up their computers: each address added
# with "ip addr add A/24 dev ethN" ("brd +" where said), segments joined by a router, default
# routes through it. Their senders run no Samba daemons and leave the interfaces to Samba (no
# "interfaces" line); their resolvers have files and DNS, no mDNS, and only the DNS servers
# named. Every receiver runs smbd and nmbd with a message command that copies each message to
# DIR/spool/HOST/<time>-<sender>-<the name it was sent to, in small letters>; DIR/receivers
# lists them with their addresses, DIR/firewalled the hosts with nftables rules.
#   segments  two segments, 198.18.2.0/24 and 198.18.3.0/24, workgroup OFFICE:
#     snd   eth0 198.18.2.10 added without brd (getifaddrs gives the address itself as its
#           broadcast address; the kernel still takes 198.18.2.255 as the broadcast address),
#           eth1 198.18.3.10 brd +
#     one   198.18.2.11, on the first segment
#     two   198.18.3.11, on the second
#   routed  two segments, 198.18.4.0/24 and 198.18.5.0/24, and a router; workgroup HQ:
#     gw    198.18.4.1 and 198.18.5.1, forwarding; everyone's default route
#     wins  198.18.4.2, nmbd alone, the WINS server (wins support = yes)
#     snd   198.18.4.10, the sender; no WINS server, no lmhosts
#     near  198.18.4.11, a receiver on the sender's segment; unknown to WINS
#     lmh   198.18.4.12, a sender whose lmhosts says "198.18.5.11 FAR"
#     far   198.18.5.11, a receiver behind the router, registered with WINS (wins server =
#           198.18.4.2); broadcasts do not cross the router
#   dns  198.18.6.0/24, workgroup HOME; DNS servers whose hosts drop udp and tcp port 53:
#     snd   198.18.6.10, the sender; its resolver asks ns1
#     r1    198.18.6.11, a receiver
#     snd2  198.18.6.12, a sender whose resolver asks ns1 and ns2
#     ns1   198.18.6.53, ns2 198.18.6.54
#   plain  198.18.7.0/24, workgroup HOME, no DNS server: snd 198.18.7.10, r1 198.18.7.11
#   triad  198.18.8.0/24: snd 198.18.8.10 of workgroup HOME; t1, t2, t3 198.18.8.11-13 of
#          workgroup TRIAD, t2 and t3 dropping tcp port 139 (their nmbd answers on port 137);
#          evil 198.18.8.66, without Samba
#   aliases  198.18.9.0/24, workgroup FLOCK: snd 198.18.9.10; box 198.18.9.11 with netbios
#          aliases ALPHA BETA; pc 198.18.9.12
#   group N [DROPPING]  198.18.11.0/24, workgroup MANY: snd 198.18.11.10; m1 to mN (N up to
#          244) 198.18.11.11 on, the last DROPPING of them dropping tcp port 139
#
# DIR must be open to the guest user (nobody), who runs the message commands. Every process
# started leads a process group of its own (smbd signals its whole group when it ends), recorded
# in DIR/pids and stopped by down; DIR/prefix names the namespaces (<prefix>-<host>), DIR/hosts
# lists the hosts and DIR/HOST/smb.conf is each one's Samba configuration. Files that ip netns
# exec puts over /etc (resolv.conf, nsswitch.conf, hosts, samba/lmhosts) are in
# /etc/netns/<prefix>-<host>/, which down removes.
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

# host address workgroup [extra smb.conf lines]: the host's smb.conf, on the interface of that
# address alone; address - leaves the interfaces to Samba (all of them, its default).
configure() {
    host=$1 address=$2 workgroup=$3
    shift 3
    mkdir -p "$dir/$host/lock" "$dir/$host/state" "$dir/$host/cache" "$dir/$host/private" \
        "$dir/$host/pid" "$dir/$host/ncalrpc" "$dir/spool/$host"
    chmod 0777 "$dir/spool/$host"
    {
        echo "[global]"
        echo "netbios name = $(echo "$host" | tr '[:lower:]' '[:upper:]')"
        echo "workgroup = $workgroup"
        if [ "$address" != - ]; then
            echo "interfaces = $address/24"
            echo "bind interfaces only = yes"
        fi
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

# from name [broadcast address]: waits until NAME<03> answers a broadcast query from another host
# (to the address given, or on the interfaces of its smb.conf): nmbd answers broadcasts once the
# name is registered.
await_name() {
    i=0
    until ip netns exec "$(namespace "$1")" nmblookup -s "$dir/$1/smb.conf" ${3:+-B "$3"} "$2#03" \
        2>/dev/null | grep -q "<03>"; do
        i=$((i + 1)); [ "$i" -lt 120 ] || { echo "netlab: $2 not registered" >&2; exit 1; }
        sleep 0.5
    done
}

# from server name type: waits until the WINS server at that address knows NAME<type>.
await_wins() {
    i=0
    until ip netns exec "$(namespace "$1")" nmblookup -s "$dir/$1/smb.conf" --recursion \
        --unicast="$2" "$3#$4" 2>/dev/null | grep -q "<$4>"; do
        i=$((i + 1)); [ "$i" -lt 120 ] || { echo "netlab: $3 not registered at $2" >&2; exit 1; }
        sleep 0.5
    done
}

# --- The pieces a network is made of -------------------------------------------------------

# An empty network: its prefix, and the hub, the namespace that holds the segments.
lab() {
    echo "vl$$" >"$dir/prefix"
    mkdir -p /run/samba
    : >"$dir/pids"
    : >"$dir/hosts"
    : >"$dir/receivers"
    : >"$dir/firewalled"
    ip netns add "$(namespace hub)"
    ip -n "$(namespace hub)" link set lo up
}

# segment NAME: one stretch of network, a bridge in the hub.
segment() {
    ip -n "$(namespace hub)" link add "$1" type bridge
    ip -n "$(namespace hub)" link set "$1" up
}

# host NAME: a computer, a namespace of its own.
host() {
    echo "$1" >>"$dir/hosts"
    ip netns add "$(namespace "$1")"
    ip -n "$(namespace "$1")" link set lo up
}

# plug HOST INTERFACE SEGMENT ADDRESS [brd]: the host's network card on the segment, its address
# added as people add one, "ip addr add ADDRESS/24 dev INTERFACE", with "brd +" when asked.
plug() {
    hub=$(namespace hub) ns=$(namespace "$1")
    ip -n "$hub" link add "$1-$2" type veth peer name "$2" netns "$ns"
    ip -n "$hub" link set "$1-$2" master "$3" up
    ip -n "$ns" link set "$2" up
    if [ "${5-}" = brd ]; then
        ip -n "$ns" addr add "$4/24" brd + dev "$2"
    else
        ip -n "$ns" addr add "$4/24" dev "$2"
    fi
}

# router HOST: forwards between the segments it is on.
router() { ip netns exec "$(namespace "$1")" sysctl -q -w net.ipv4.ip_forward=1; }

# gateway HOST ADDRESS: the host's default route, through the router at ADDRESS.
gateway() { ip -n "$(namespace "$1")" route add default via "$2"; }

# firewall HOST RULE...: nftables on the host drops every packet coming in that a rule matches
# ("tcp dport 139"). The host is listed in DIR/firewalled.
firewall() {
    host=$1
    shift
    {
        echo "table inet netlab {"
        echo "    chain input {"
        echo "        type filter hook input priority 0; policy accept;"
        for rule in "$@"; do echo "        $rule drop"; done
        echo "    }"
        echo "}"
    } | ip netns exec "$(namespace "$host")" nft -f -
    echo "$host" >>"$dir/firewalled"
}

# resolver HOST [NAMESERVER...]: the host's resolver, DNS through the servers given (none: no DNS
# server) and name service from files and DNS alone, no mDNS. ip netns exec puts these files
# over the ones in /etc.
resolver() {
    etc=/etc/netns/$(namespace "$1")
    shift
    mkdir -p "$etc"
    printf '127.0.0.1 localhost\n' >"$etc/hosts"
    sed 's/^hosts:.*/hosts:          files dns/' /etc/nsswitch.conf >"$etc/nsswitch.conf"
    {
        echo "# the DNS servers of this network"
        for server in "$@"; do echo "nameserver $server"; done
    } >"$etc/resolv.conf"
}

# lmhosts HOST LINE...: the host's Samba lmhosts (ip netns exec puts the folder over /etc/samba;
# Samba's tools and net read their configuration from the file they are given).
lmhosts() {
    etc=/etc/netns/$(namespace "$1")/samba
    shift
    mkdir -p "$etc"
    printf '%s\n' "$@" >"$etc/lmhosts"
}

# The message command's script: message file, spool folder, sender and, when given, the name the
# message was sent to. smbd runs the command to its end before it answers the sender, its words
# escaped, so that a trailing & comes as a word of its own and is no name.
spooler() {
    cat >"$dir/spool.sh" <<'SPOOL'
#!/bin/sh
# The message command: message file, spool folder, sender [, the name it was sent to].
to=${4-}
[ "$to" = "&" ] && to=
cp "$1" "$2/$(date +%s%N)-$3${to:+-$to}"
rm -f "$1"
SPOOL
    chmod 0755 "$dir/spool.sh"
}

# receiver HOST ADDRESS WORKGROUP [extra smb.conf lines]: a Samba computer with a message command
# that spools every message with the name it was sent to; listed in DIR/receivers.
receiver() {
    host=$1 address=$2 workgroup=$3
    shift 3
    configure "$host" "$address" "$workgroup" "server min protocol = NT1" \
        "message command = /bin/sh $dir/spool.sh %s $dir/spool/$host %f %L" "$@"
    echo "$host $address" >>"$dir/receivers"
}

# serve HOST...: starts smbd and nmbd of each host and waits until each smbd listens.
serve() {
    for host in "$@"; do
        start "$host" smbd
        start "$host" nmbd
    done
    for host in "$@"; do await_smbd "$host"; done
}

# layout host address...: the namespaces, each joined to the bridge with its address.
network() {
    lab
    segment br0
    while [ $# -gt 0 ]; do
        host "$1"
        plug "$1" eth0 br0 "$2" brd
        shift 2
    done
}

up() {
    network snd 198.18.0.10 r1 198.18.0.11 r2 198.18.0.12 r3 198.18.0.13 r4 198.18.0.14 \
        r5 198.18.0.15 drop 198.18.0.16

    # Host names for the sender's resolver: ip netns exec puts this file over /etc/hosts.
    mkdir -p "/etc/netns/$(namespace snd)"
    printf '127.0.0.1 localhost\n198.18.0.11 r1.lab r1-with-a-long-host-name.lab\n' \
        >"/etc/netns/$(namespace snd)/hosts"

    spooler
    message="message command = /bin/sh $dir/spool.sh %s $dir/spool/HOST %f &"

    nt1="server min protocol = NT1"
    configure snd 198.18.0.10 TRIO "$nt1" "[pub]" "path = $dir/spool/snd" "guest ok = yes"
    configure r1 198.18.0.11 TRIO "$nt1" "$(echo "$message" | sed s/HOST/r1/)"
    configure r2 198.18.0.12 TRIO "$nt1" "$(echo "$message" | sed s/HOST/r2/)"
    configure r3 198.18.0.13 TRIO "$nt1"
    configure r4 198.18.0.14 OTHERS "$nt1"
    configure r5 198.18.0.15 OTHERS "server min protocol = SMB2_02" \
        "$(echo "$message" | sed s/HOST/r5/)"
    firewall drop "tcp dport 139" "udp dport 137"

    for host in snd r1 r2 r4 r5; do start "$host" smbd; done
    for host in r1 r2 r3 r4 r5; do start "$host" nmbd; done

    # Ready once every server listens and every name answers.
    for host in snd r1 r2 r4 r5; do await_smbd "$host"; done
    for host in r1 r2 r3 r4 r5; do await_name snd "$(echo "$host" | tr '[:lower:]' '[:upper:]')"; done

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
    configure vla 198.18.1.10 VELUMO "interfaces = 198.18.1.10/24 127.0.0.1"
    configure vlb 198.18.1.11 VELUMO "interfaces = 198.18.1.11/24 127.0.0.1"
}

# --- The layouts of up DIR LAYOUT ------------------------------------------------------------

# Two segments; the sender is on both, its first address added without a broadcast address.
segments() {
    lab
    spooler
    segment s1
    segment s2
    host snd
    plug snd eth0 s1 198.18.2.10
    plug snd eth1 s2 198.18.3.10 brd
    host one
    plug one eth0 s1 198.18.2.11 brd
    host two
    plug two eth0 s2 198.18.3.11 brd
    resolver snd
    configure snd - OFFICE
    receiver one 198.18.2.11 OFFICE
    receiver two 198.18.3.11 OFFICE
    serve one two
    await_name snd ONE 198.18.2.255
    await_name snd TWO 198.18.3.255
}

# Two segments and a router between them; a WINS server on the first, FAR on the second
# registered with it.
routed() {
    lab
    spooler
    segment s1
    segment s2
    host gw
    plug gw eth0 s1 198.18.4.1 brd
    plug gw eth1 s2 198.18.5.1 brd
    router gw
    for pair in wins:198.18.4.2 snd:198.18.4.10 near:198.18.4.11 lmh:198.18.4.12; do
        host "${pair%%:*}"
        plug "${pair%%:*}" eth0 s1 "${pair#*:}" brd
        gateway "${pair%%:*}" 198.18.4.1
    done
    host far
    plug far eth0 s2 198.18.5.11 brd
    gateway far 198.18.5.1
    resolver snd
    resolver lmh
    lmhosts lmh "198.18.5.11 FAR"
    configure snd - HQ
    configure lmh - HQ
    configure wins 198.18.4.2 HQ "wins support = yes"
    receiver near 198.18.4.11 HQ
    receiver far 198.18.5.11 HQ "wins server = 198.18.4.2"
    # The WINS server first, so that FAR registers with it from its start.
    start wins nmbd
    await_wins snd 198.18.4.2 WINS 00
    serve near far
    await_name snd NEAR
    await_wins snd 198.18.4.2 FAR 03
}

# A DNS server that does not answer: nftables on its host drops DNS. snd asks one such server,
# snd2 two of them.
dns() {
    lab
    spooler
    segment s1
    for pair in snd:198.18.6.10 r1:198.18.6.11 snd2:198.18.6.12 ns1:198.18.6.53 ns2:198.18.6.54; do
        host "${pair%%:*}"
        plug "${pair%%:*}" eth0 s1 "${pair#*:}" brd
    done
    for server in ns1 ns2; do firewall "$server" "udp dport 53" "tcp dport 53"; done
    resolver snd 198.18.6.53
    resolver snd2 198.18.6.53 198.18.6.54
    configure snd - HOME
    configure snd2 - HOME
    receiver r1 198.18.6.11 HOME
    serve r1
    await_name snd R1
}

# The sender and one receiver; no DNS server.
plain() {
    lab
    spooler
    segment s1
    host snd
    plug snd eth0 s1 198.18.7.10 brd
    host r1
    plug r1 eth0 s1 198.18.7.11 brd
    resolver snd
    configure snd - HOME
    receiver r1 198.18.7.11 HOME
    serve r1
    await_name snd R1
}

# Workgroup TRIAD of three, two of them taking no connections to port 139; the sender is of
# another workgroup.
triad() {
    lab
    spooler
    segment s1
    host snd
    plug snd eth0 s1 198.18.8.10 brd
    resolver snd
    configure snd - HOME
    for n in 1 2 3; do
        host "t$n"
        plug "t$n" eth0 s1 "198.18.8.1$n" brd
        receiver "t$n" "198.18.8.1$n" TRIAD
    done
    firewall t2 "tcp dport 139"
    firewall t3 "tcp dport 139"
    # A computer without Samba, for a hostile answerer of name queries that a test starts there.
    host evil
    plug evil eth0 s1 198.18.8.66 brd
    serve t1 t2 t3
    for n in 1 2 3; do await_name snd "T$n"; done
}

# BOX has the aliases ALPHA and BETA; PC is a plain receiver; all one workgroup with the sender.
aliases() {
    lab
    spooler
    segment s1
    host snd
    plug snd eth0 s1 198.18.9.10 brd
    host box
    plug box eth0 s1 198.18.9.11 brd
    host pc
    plug pc eth0 s1 198.18.9.12 brd
    resolver snd
    configure snd - FLOCK
    receiver box 198.18.9.11 FLOCK "netbios aliases = ALPHA BETA"
    receiver pc 198.18.9.12 FLOCK
    serve box pc
    for name in BOX ALPHA BETA PC; do await_name snd "$name"; done
}

# Workgroup MANY of N receivers and the sender, the last DROPPING of them taking no connections to
# port 139. Built for size: the names of the hosts are awaited many at a time.
group() {
    count=$1 dropping=${2:-0}
    case "$count$dropping" in *[!0-9]* | "") echo "netlab.sh: group N [DROPPING]" >&2; exit 2 ;; esac
    if [ "$count" -lt 1 ] || [ "$count" -gt 244 ] || [ "$dropping" -gt "$count" ]; then
        echo "netlab.sh: a group of 1 to 244, DROPPING at most all" >&2
        exit 2
    fi
    lab
    spooler
    segment s1
    host snd
    plug snd eth0 s1 198.18.11.10 brd
    resolver snd
    configure snd - MANY
    members=
    n=1
    while [ "$n" -le "$count" ]; do
        host "m$n"
        plug "m$n" eth0 s1 "198.18.11.$((10 + n))" brd
        receiver "m$n" "198.18.11.$((10 + n))" MANY
        [ "$n" -gt $((count - dropping)) ] && firewall "m$n" "tcp dport 139"
        members="$members m$n"
        n=$((n + 1))
    done
    # shellcheck disable=SC2086 # one word each
    serve $members
    # shellcheck disable=SC2086
    await_all snd $members
}

# from host...: waits until each host's NAME<03> answers a broadcast query from the first, many
# at a time.
await_all() {
    from=$1
    shift
    waiting=
    for host in "$@"; do
        await_name "$from" "$(echo "$host" | tr '[:lower:]' '[:upper:]')" &
        waiting="$waiting $!"
    done
    ready=true
    for pid in $waiting; do wait "$pid" || ready=false; done
    $ready || { echo "netlab: not every name registered" >&2; exit 1; }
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
        for name in $(echo "$host" | tr '[:lower:]' '[:upper:]') $(testparm -s --suppress-prompt \
            --parameter-name="netbios aliases" "$dir/$host/smb.conf" 2>/dev/null); do
            await_name "$asker" "$name"
        done
    done
}

case "$command" in
up)
    case "${1-}" in
    "") up ;;
    segments | routed | dns | plain | triad | aliases) "$1" ;;
    group) shift; group "$@" ;;
    *) echo "netlab.sh: unknown layout $1" >&2; exit 2 ;;
    esac
    ;;
net)
    case "${1-}" in
    pair) pair ;;
    *) echo "netlab.sh: unknown layout ${1-}" >&2; exit 2 ;;
    esac
    ;;
start) daemons "$@" ;;
down) down ;;
*) echo "usage: netlab.sh up|net|start|down DIR ..." >&2; exit 2 ;;
esac
