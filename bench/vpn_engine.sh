#!/usr/bin/env bash
# Throughput of one TCP stream through the TUN engine against the same stream through the
# SOCKS5 front directly, in the two network namespaces of the VPN engine's end-to-end tests
# (tests/e2e/support/vpn_hosts.sh). The client namespace runs `vexil client` (SOCKS5 on
# 127.0.0.1:1080) and the engine (vpn_engine_host) on vxtun0, which takes the default route;
# the far namespace runs `vexil server` and the iperf3 server on 198.51.100.10. Each direction
# is measured twice in one run: iperf3 routed into the TUN device (engine -> SOCKS5 front), and
# iperf3 under proxychains4 straight to the same front. Prints MB/s (10^6 bytes), the ratio
# engine/SOCKS5, and the CPU seconds of the engine, the client and the server. Needs root.
#
# Usage: bench/vpn_engine.sh [-t SECONDS]   (default 5, env BENCH_SECONDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there. VPN_ENGINE_PLAIN_DEVICE=1 opens the engine's device
# without the kernel's offloads.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-5}
while getopts "t:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-bench}
for tool in iperf3 proxychains4 ip; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
source bench/common.sh
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  cmake --build "$build" -j2 --target vpn_engine_host >/dev/null
fi
engine=$build/tests/vpn_engine_host

hosts=tests/e2e/support/vpn_hosts.sh
prefix=vxvbench$$
trap 'cleanup; bash $hosts down $prefix' EXIT
bash "$hosts" up "$prefix"
cli=$prefix-cli far=$prefix-far
export VEXIL_PASSWORD=bench-$$-secret

start iperf ip netns exec "$far" iperf3 -s -B 198.51.100.10 -p 5201
start server ip netns exec "$far" "$vexil" server -l 10.200.0.2:8388
start client ip netns exec "$cli" "$vexil" client -l 127.0.0.1:1080 -i 127.0.0.1 -s 10.200.0.2:8388
wait_port 5201 "$far" 198.51.100.10
wait_port 8388 "$far" 10.200.0.2
wait_port 1080 "$cli"
start engine ip netns exec "$cli" "$engine" vxtun0 10.9.9.2 10.9.9.1 255.255.255.0 127.0.0.1:1080 8.8.8.8
for _ in $(seq 50); do grep -q '^ready$' "$workdir/engine.log" && break; sleep 0.1; done
grep -q '^ready$' "$workdir/engine.log" || { cat "$workdir/engine.log" >&2; exit 1; }
bash "$hosts" route "$prefix" vxtun0 10.9.9.1

cat >"$workdir/proxychains.conf" <<'CONF'
strict_chain
quiet_mode
tcp_read_time_out 15000
tcp_connect_time_out 8000
[ProxyList]
socks5 127.0.0.1 1080
CONF

cpu_seconds() {  # pid: user+system seconds used so far
  awk -v h="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / h}' "/proc/$1/stat"
}

# measure path direction: "MB/s engine_cpu client_cpu server_cpu" of one iperf3 run
measure() {
  local path=$1 direction=$2 reverse="" wrap=()
  [ "$direction" = down ] && reverse=-R
  [ "$path" = socks5 ] && wrap=(proxychains4 -q -f "$workdir/proxychains.conf")
  local before=() after=() bits pid
  for pid in "$pid_engine" "$pid_client" "$pid_server"; do before+=("$(cpu_seconds "$pid")"); done
  bits=$(ip netns exec "$cli" "${wrap[@]}" iperf3 -c 198.51.100.10 -p 5201 -t "$seconds" $reverse -J |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  for pid in "$pid_engine" "$pid_client" "$pid_server"; do after+=("$(cpu_seconds "$pid")"); done
  awk -v b="$bits" -v e0="${before[0]}" -v e1="${after[0]}" -v c0="${before[1]}" -v c1="${after[1]}" \
    -v s0="${before[2]}" -v s1="${after[2]}" \
    'BEGIN {printf "%.1f %.2f %.2f %.2f", b / 8e6, e1 - e0, c1 - c0, s1 - s0}'
}

declare -A result
for direction in up down; do
  for path in engine socks5; do
    result[$path-$direction]=$(measure "$path" "$direction")
  done
done

echo "# one TCP stream (iperf3): through the TUN engine and the SOCKS5 front, against the front alone (proxychains4)"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per figure"
printf "%-10s %-7s %8s %6s %10s %10s %10s\n" direction path MB/s ratio engine_cpu client_cpu server_cpu
for direction in up down; do
  read -r socks_rate _ <<<"${result[socks5-$direction]}"
  for path in engine socks5; do
    read -r rate e c s <<<"${result[$path-$direction]}"
    ratio=$(awk -v a="$rate" -v b="$socks_rate" 'BEGIN {printf "%.2f", a / b}')
    printf "%-10s %-7s %8s %6s %10s %10s %10s\n" "$direction" "$path" "$rate" "$ratio" "$e" "$c" "$s"
  done
done
echo "# ratio = engine/SOCKS5 (above 1: the engine's path is faster); cpu = user+system seconds"
