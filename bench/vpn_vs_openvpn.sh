#!/usr/bin/env bash
# Throughput of one TCP stream (iperf3) through `vexil vpn` against OpenVPN (AES-256-GCM over
# UDP, TLS mode, user space at both ends) and against the direct path, in one run, in the two
# network namespaces of the VPN engine's tests (tests/e2e/support/vpn_hosts.sh): "cli" runs the
# iperf3 client, `vexil vpn` and the OpenVPN client, one after the other; "far" runs the iperf3
# server on 198.51.100.10, `vexil server` and the OpenVPN server. Prints each path's Mbit/s
# both ways, the ratios vexil/OpenVPN and vexil/direct, and the CPU seconds of each side's
# processes. Needs root; the namespaces, /etc/netns/<cli>/ (the client's own resolver file) and
# the certificates are removed on exit.
#
# Usage: bench/vpn_vs_openvpn.sh [-t SECONDS] [-r ROUNDS]
#   -t  seconds per figure (default 10, env BENCH_SECONDS)
#   -r  rounds: each path is measured this many times, alternating, and the best kept
#       (default 1, env BENCH_ROUNDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-1}
while getopts "t:r:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '11,16p' "$0"; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "needs root: network namespaces and TUN devices" >&2; exit 1; }
for tool in iperf3 openvpn openssl ip python3; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
build=${BUILD_DIR:-build-bench}
source bench/common.sh

# The engine's two namespaces: cli 10.200.0.1/30 --- 10.200.0.2/30 far, and the target
# 198.51.100.10 on far's loopback. Both VPN servers listen on far's end of the link.
hosts=tests/e2e/support/vpn_hosts.sh
prefix=vxovpn$$
cli=$prefix-cli far=$prefix-far
target=198.51.100.10 server=10.200.0.2
vexil_port=9999 ovpn_port=1194 iperf_port=5201
password=bench-$$-secret
resolver="nameserver 192.0.2.53"  # never asked: only checked to be put back
trap 'cleanup; bash $hosts down $prefix; rm -rf "/etc/netns/$cli"' EXIT
bash "$hosts" up "$prefix"
# The direct path, and the default gateway that `vexil vpn` keeps for the server's route.
ip -n "$cli" route add default via "$server"
mkdir -p "/etc/netns/$cli"
echo "$resolver" >"/etc/netns/$cli/resolv.conf"
in_cli() { ip netns exec "$cli" "$@"; }

stop() {  # name: SIGTERM to a process started with `start`, waits for it, forgets its pid
  local pid
  pid=$(eval echo "\$pid_$1")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local kept=() p
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # pid: user+system ticks so far
hz=$(getconf CLK_TCK)

start iperf ip netns exec "$far" iperf3 -s -B "$target" -p "$iperf_port"
start vexil_server ip netns exec "$far" "$vexil" server -l "$server:$vexil_port" -p "$password"
wait_port "$iperf_port" "$cli" "$target"
wait_port "$vexil_port" "$cli" "$server"

# A throw-away CA, server and client certificates (P-256), valid for a day.
pki=$workdir/pki
mkdir "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=bench-ca -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
for peer in server client; do
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$peer" \
    -keyout "$pki/$peer.key" -out "$pki/$peer.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=%s\n' \
    "$([ $peer = server ] && echo serverAuth || echo clientAuth)" >"$pki/$peer.ext"
  openssl x509 -req -in "$pki/$peer.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
    -CAcreateserial -days 1 -extfile "$pki/$peer.ext" -out "$pki/$peer.crt" 2>/dev/null
done
# disable-dco: the data channel stays in user space, as vexil's does.
cat >"$pki/server.conf" <<CONF
dev ovpns
dev-type tun
proto udp4
local $server
port $ovpn_port
topology subnet
server 10.8.0.0 255.255.255.0
push "route $target 255.255.255.255"
ca $pki/ca.crt
cert $pki/server.crt
key $pki/server.key
dh none
data-ciphers AES-256-GCM
disable-dco
verb 3
CONF
cat >"$pki/client.conf" <<CONF
client
dev ovpnc
dev-type tun
proto udp4
remote $server $ovpn_port
nobind
ca $pki/ca.crt
cert $pki/client.crt
key $pki/client.key
remote-cert-tls server
data-ciphers AES-256-GCM
disable-dco
verb 3
CONF
start ovpn_server ip netns exec "$far" openvpn --config "$pki/server.conf"

wait_for() {  # seconds name what command...: polls the command every 0.1 s until it succeeds;
  # if it never does, says what did not happen and shows the end of the process's log
  local tries=$(($1 * 10)) name=$2 what=$3
  shift 3
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  { echo "$what; the end of $name's log:"; tail -20 "$workdir/$name.log"; } >&2
  exit 1
}
routes() { ip -n "$cli" -4 route show; }
has_half_route() { routes | grep -q '^128\.0\.0\.0/1'; }
has_vexil_routes() { routes | grep -qE '^(0\.0\.0\.0/1|128\.0\.0\.0/1|'"${server//./\\.}"' )'; }

start_vexil() {
  start vexil_vpn ip netns exec "$cli" "$vexil" vpn -l 127.0.0.1:1080 -s "$server:$vexil_port" \
    -p "$password"
  wait_for 10 vexil_vpn "vexil vpn set up no routes" has_half_route
  ip -n "$cli" route get "$target" | grep -q ' dev tun0 ' ||
    { echo "$target is not routed into vexil's device" >&2; routes >&2; exit 1; }
}
stop_vexil() {  # SIGTERM; then its routes, its device and the changed resolver file must be gone
  stop vexil_vpn
  if has_vexil_routes || ip -n "$cli" link show tun0 >/dev/null 2>&1; then
    echo "vexil vpn left routes or its device behind:" >&2
    routes >&2
    exit 1
  fi
  [ "$(cat "/etc/netns/$cli/resolv.conf")" = "$resolver" ] ||
    { echo "vexil vpn did not put the resolver file back" >&2; exit 1; }
}
start_openvpn() {
  start ovpn_client ip netns exec "$cli" openvpn --config "$pki/client.conf"
  wait_for 15 ovpn_client "the OpenVPN client did not connect" \
    grep -q "Initialization Sequence Completed" "$workdir/ovpn_client.log"
  routes | grep -q "^$target via .* dev ovpnc" ||
    { echo "no route to $target through OpenVPN" >&2; routes >&2; exit 1; }
}
stop_openvpn() { stop ovpn_client; }

# measure direction: Mbit/s of one iperf3 run from cli to the target (received bytes)
measure() {
  local reverse=() json
  # A stalled tunnel must not hang the run: a download gives up when nothing arrived for 10 s,
  # any run after a minute more than it should take.
  [ "$1" = down ] && reverse=(-R --rcv-timeout 10000)
  json=$(in_cli timeout $((seconds + 60)) iperf3 -c "$target" -p "$iperf_port" -t "$seconds" \
    --connect-timeout 5000 -J "${reverse[@]}") || {
    echo "iperf3 $1 failed: $(python3 -c 'import json,sys; print(json.load(sys.stdin)["error"])' \
      <<<"$json" 2>/dev/null || echo "$json")" >&2
    return 1
  }
  python3 -c 'import json,sys
run = json.load(sys.stdin)
if "error" in run: sys.exit("iperf3 '"$1"' failed: " + run["error"])
print("%.0f" % (run["end"]["sum_received"]["bits_per_second"] / 1e6))' <<<"$json"
}

# run_path direct|vexil|openvpn: measures both directions, appending "Mbit/s client_cpu
# server_cpu" (user+system seconds of the path's two processes, each side on its own to show
# which end is the bottleneck) to $workdir/<path>.<up|down>
run_path() {
  local path=$1 dir mbits client="" client_pid="" server_pid="" c0=0 s0=0 c1=0 s1=0
  case $path in
    vexil) start_vexil; client=vexil_vpn server_pid=$pid_vexil_server ;;
    openvpn) start_openvpn; client=ovpn_client server_pid=$pid_ovpn_server ;;
  esac
  [ -z "$client" ] || client_pid=$(eval echo "\$pid_$client")
  for dir in up down; do
    [ -z "$client_pid" ] || { c0=$(cpu_ticks "$client_pid"); s0=$(cpu_ticks "$server_pid"); }
    mbits=$(measure $dir) || {
      [ -z "$client" ] || { echo "the end of $client's log:"; tail -20 "$workdir/$client.log"; } >&2
      exit 1
    }
    [ -z "$client_pid" ] || { c1=$(cpu_ticks "$client_pid"); s1=$(cpu_ticks "$server_pid"); }
    awk -v m="$mbits" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v h="$hz" \
      'BEGIN {printf "%s %.2f %.2f\n", m, c / h, s / h}' >>"$workdir/$path.$dir"
  done
  case $path in
    vexil) stop_vexil ;;
    openvpn) stop_openvpn ;;
  esac
}

echo "# iperf3 (one TCP stream) through vexil vpn + server, OpenVPN $(openvpn --version |
  awk 'NR == 1 {print $2}') (AES-256-GCM, UDP, no DCO) and the direct veth path, Mbit/s"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per figure, best of $rounds"
for _ in $(seq "$rounds"); do
  run_path direct
  run_path vexil
  run_path openvpn
done

per_core() { awk -v c="$1" -v t="$seconds" 'BEGIN {printf "%.0f%%", 100 * c / t}'; }
best() { sort -g -r -k1,1 "$1" | head -1; }  # file: the line with the most Mbit/s
printf "%-9s %7s %7s %8s %14s %13s %10s %12s %13s\n" figure direct vexil openvpn vexil/openvpn \
  vexil/direct vexil_cpu openvpn_cpu cpu_per_unit
for dir in up down; do
  read -r d _ <<<"$(best "$workdir/direct.$dir")"
  read -r v vc vs <<<"$(best "$workdir/vexil.$dir")"
  read -r o oc os <<<"$(best "$workdir/openvpn.$dir")"
  awk -v label="$([ $dir = up ] && echo upload || echo download)" -v d="$d" -v v="$v" \
    -v o="$o" -v vcpu="$vc" -v vscpu="$vs" -v ocpu="$oc" -v oscpu="$os" 'BEGIN {
      vcpu += vscpu; ocpu += oscpu
      printf "%-9s %7d %7d %8d %14.2f %13.2f %10.2f %12.2f %13s\n", label, d, v, o, v / o, v / d,
        vcpu, ocpu, (v > 0 && o > 0 && ocpu > 0) ? sprintf("%.2f", (vcpu / v) / (ocpu / o)) : "-"
    }'
  echo "#   $dir, share of one core: vexil vpn $(per_core "$vc"), vexil server" \
    "$(per_core "$vs"); OpenVPN client $(per_core "$oc"), server $(per_core "$os")"
done
if [ "$rounds" -gt 1 ]; then  # the spread: this machine moves by tens of percent run to run
  for dir in up down; do
    line=""
    for path in direct vexil openvpn; do
      line+="${line:+, }$path $(cut -d' ' -f1 "$workdir/$path.$dir" | paste -sd/)"
    done
    echo "# every round, $dir: $line"
  done
fi
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# cpu = user+system seconds of the client and server processes during the kept run"
echo "# cpu_per_unit = vexil's CPU per Mbit over OpenVPN's (above 1: vexil spends more CPU)"
echo "# after each stop of vexil vpn its routes, its device and its resolver file were gone"
