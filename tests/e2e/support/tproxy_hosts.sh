#!/usr/bin/env bash
# Three network namespaces for the transparent proxy, shared by its end-to-end test and its
# benchmark:
#
#   PREFIX-app 10.201.1.1 --- 10.201.1.2 PREFIX-gw 10.201.2.1 --- 10.201.2.2 PREFIX-far
#
# The application host routes everything through the gateway. The gateway diverts every TCP
# connection and UDP datagram that comes in from the application host to PORT on itself
# (nftables TPROXY, with the fwmark rule and the local route that TPROXY needs). The far host
# holds the destinations 203.0.113.5, 203.0.113.53 and 198.51.100.1 on its loopback device:
# nobody else has them. Everything lives inside the namespaces; `down` deletes them, and their
# links, addresses, routes and rules with them.
#
# Usage: tproxy_hosts.sh up PREFIX PORT | down PREFIX
set -euo pipefail

action=$1 prefix=$2
app=$prefix-app gw=$prefix-gw far=$prefix-far

if [ "$action" = down ]; then
  for ns in "$app" "$gw" "$far"; do ip netns del "$ns" 2>/dev/null || true; done
  exit 0
fi
[ "$action" = up ] || { echo "usage: $0 up PREFIX PORT | down PREFIX" >&2; exit 2; }
port=$3

for ns in "$app" "$gw" "$far"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip link add name va netns "$app" type veth peer name vg netns "$gw"
ip link add name wg netns "$gw" type veth peer name wf netns "$far"

ip -n "$app" addr add 10.201.1.1/24 dev va
ip -n "$app" link set va up
ip -n "$app" route add default via 10.201.1.2

ip -n "$gw" addr add 10.201.1.2/24 dev vg
ip -n "$gw" addr add 10.201.2.1/24 dev wg
ip -n "$gw" link set vg up
ip -n "$gw" link set wg up
ip netns exec "$gw" sysctl -q -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.vg.rp_filter=0
ip -n "$gw" rule add fwmark 1 lookup 100
ip -n "$gw" route add local 0.0.0.0/0 dev lo table 100
ip netns exec "$gw" nft -f - <<NFT
table ip divert {
  chain prerouting {
    type filter hook prerouting priority mangle; policy accept;
    iifname "vg" meta l4proto { tcp, udp } tproxy to :$port meta mark set 1 accept
  }
}
NFT

ip -n "$far" addr add 10.201.2.2/24 dev wf
ip -n "$far" link set wf up
ip -n "$far" route add default via 10.201.2.1
for destination in 203.0.113.5 203.0.113.53 198.51.100.1; do
  ip -n "$far" addr add "$destination/32" dev lo
done
