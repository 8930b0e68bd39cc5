#!/usr/bin/env bash
# Two network namespaces for the TUN engine, shared by its end-to-end tests and its benchmark:
#
#   PREFIX-cli 10.200.0.1/30 --- 10.200.0.2/30 PREFIX-far
#
# The client host runs the applications, `vexil client` (SOCKS5 on 127.0.0.1) and the engine,
# whose TUN device (made by the engine itself) takes the default route once `route` has run; the
# far host stays reachable over the veth pair, which is routed directly. The far host runs
# `vexil server` on 10.200.0.2 and holds the destinations 198.51.100.10 and 8.8.8.8 on its
# loopback device: nobody else has them. Everything lives inside the namespaces; `down` deletes
# them, and their links, addresses and routes with them.
#
# For the `vpn` command itself, `gateway` gives the client host a default route over the veth
# pair instead (the command adds its own routes), and the client host's resolver file lives in
# /etc/netns/PREFIX-cli/, which `ip netns exec` mounts over /etc/resolv.conf.
#
# Usage: vpn_hosts.sh up PREFIX | route PREFIX DEVICE GATEWAY | gateway PREFIX | down PREFIX
set -euo pipefail

action=$1 prefix=$2
cli=$prefix-cli far=$prefix-far

case "$action" in
  down)
    for ns in "$cli" "$far"; do ip netns del "$ns" 2>/dev/null || true; done
    rm -rf "/etc/netns/$cli"
    ;;
  gateway)
    ip -n "$cli" route add default via 10.200.0.2
    ;;
  route)
    # Everything but the far host's /30 into the TUN device.
    ip -n "$cli" route add default via "$4" dev "$3"
    ;;
  up)
    for ns in "$cli" "$far"; do
      ip netns add "$ns"
      ip -n "$ns" link set lo up
    done
    ip link add name vcli netns "$cli" type veth peer name vfar netns "$far"
    ip -n "$cli" addr add 10.200.0.1/30 dev vcli
    ip -n "$cli" link set vcli up
    ip -n "$far" addr add 10.200.0.2/30 dev vfar
    ip -n "$far" link set vfar up
    for destination in 198.51.100.10 8.8.8.8; do
      ip -n "$far" addr add "$destination/32" dev lo
    done
    ;;
  *)
    echo "usage: $0 up PREFIX | route PREFIX DEVICE GATEWAY | gateway PREFIX | down PREFIX" >&2
    exit 2
    ;;
esac
