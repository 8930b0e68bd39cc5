#!/usr/bin/env bash
# Throughput of one TCP stream through a transparent proxy, vexil against shadowsocks-libev,
# in the three network namespaces of the end-to-end test (tests/e2e/support/tproxy_hosts.sh):
# the application host runs the iperf3 client, the gateway diverts it with nftables TPROXY to
# `vexil tproxy` (then to `ss-redir -T`), and the far host runs `vexil server` (then
# `ss-server`, aes-256-gcm) and the iperf3 server on 203.0.113.5. Both proxies run on the same
# port behind the same rules, one after the other, in one run. Needs root.
#
# Usage: bench/tproxy_compare.sh [-t SECONDS]   (default 5, env BENCH_SECONDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-5}
while getopts "t:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-bench}
for tool in ss-redir ss-server iperf3 nft ip; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
source bench/common.sh

hosts=tests/e2e/support/tproxy_hosts.sh
prefix=vxbench$$
port=7070
password=bench-$$-secret
trap 'cleanup; bash $hosts down $prefix' EXIT
bash "$hosts" up "$prefix" "$port"
app=$prefix-app gw=$prefix-gw far=$prefix-far

start() {  # namespace name command...: a process in the background, logged to $workdir/name.log
  local ns=$1 name=$2
  shift 2
  ip netns exec "$ns" "$@" >"$workdir/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}
stop() {  # name: stops a process started above
  local pid
  pid=$(eval echo "\$pid_$1")
  kill "$pid" && wait "$pid" 2>/dev/null || true
}
wait_listening() {  # namespace ip port
  for _ in $(seq 50); do
    ip netns exec "$1" bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on $2:$3 in $1" >&2
  exit 1
}
cpu_ticks() {  # pids...: user+system clock ticks used so far
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}

start "$far" iperf iperf3 -s -B 203.0.113.5 -p 5201
wait_listening "$far" 203.0.113.5 5201

# measure direction pids...: "MB/s cpu_seconds" of one iperf3 run through the proxy
measure() {
  local direction=$1 reverse=""
  shift
  [ "$direction" = down ] && reverse=-R
  local before after bits
  before=$(cpu_ticks "$@")
  bits=$(ip netns exec "$app" iperf3 -c 203.0.113.5 -p 5201 -t "$seconds" $reverse -J |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  after=$(cpu_ticks "$@")
  awk -v b="$bits" -v t=$((after - before)) -v h="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.1f %.2f", b / 8e6, t / h}'
}

start "$far" vexil_server "$vexil" server -l 10.201.2.2:8388 -p "$password"
start "$gw" vexil_tproxy "$vexil" tproxy -l "0.0.0.0:$port" -s 10.201.2.2:8388 -p "$password"
wait_listening "$far" 10.201.2.2 8388
wait_listening "$gw" 10.201.1.2 "$port"
read -r v_up v_up_cpu <<<"$(measure up "$pid_vexil_server" "$pid_vexil_tproxy")"
read -r v_down v_down_cpu <<<"$(measure down "$pid_vexil_server" "$pid_vexil_tproxy")"
stop vexil_tproxy
stop vexil_server

start "$far" ss_server ss-server -s 10.201.2.2 -p 8389 -k "$password" -m aes-256-gcm
start "$gw" ss_redir ss-redir -s 10.201.2.2 -p 8389 -b 0.0.0.0 -l "$port" -k "$password" \
  -m aes-256-gcm -T
wait_listening "$far" 10.201.2.2 8389
wait_listening "$gw" 10.201.1.2 "$port"
read -r s_up s_up_cpu <<<"$(measure up "$pid_ss_server" "$pid_ss_redir")"
read -r s_down s_down_cpu <<<"$(measure down "$pid_ss_server" "$pid_ss_redir")"

echo "# vexil tproxy + server against ss-redir -T + ss-server aes-256-gcm, one TCP stream (iperf3)"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per figure"
printf "%-16s %8s %9s %6s %10s %7s\n" figure vexil ss-libev ratio vexil_cpu ss_cpu
for row in "upload $v_up $s_up $v_up_cpu $s_up_cpu" "download $v_down $s_down $v_down_cpu $s_down_cpu"; do
  read -r name v s vc sc <<<"$row"
  printf "%-16s %8s %9s %6s %10s %7s\n" "$name MB/s" "$v" "$s" \
    "$(awk -v a="$v" -v b="$s" 'BEGIN {printf "%.2f", a / b}')" "$vc" "$sc"
done
echo "# ratio = vexil/ss (above 1: vexil faster); cpu = user+system seconds of the proxy pair"
