#!/usr/bin/env bash
# Relay throughput: iperf3 through `vexil relay`, haproxy (tcp mode) and socat, each forwarding
# one loopback port to the same iperf3 server, in one run; upload (client to server) and
# download (iperf3 -R). Prints each figure in Gbit/s, the direct figure (no relay) beside them,
# the ratios vexil/haproxy and vexil/socat, the CPU seconds each relay spent, and vexil's CPU
# per Gbit over haproxy's. Everything runs on 127.0.0.1 and is stopped on exit.
#
# Usage: bench/compare_relay.sh [-t SECONDS] [-P STREAMS] [-r ROUNDS]
#   -t  seconds per figure (default 5, env BENCH_SECONDS)
#   -P  parallel iperf3 streams (default 1, env BENCH_STREAMS)
#   -r  rounds: each figure is measured this many times per relay, alternating, and the best
#       is kept (default 1, env BENCH_ROUNDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-5}
streams=${BENCH_STREAMS:-1}
rounds=${BENCH_ROUNDS:-1}
while getopts "t:P:r:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    P) streams=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-bench}

for tool in iperf3 socat haproxy python3; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
source bench/common.sh

read -r iperf_port vexil_port haproxy_port socat_port <<<"$($load freeport --count 4)"

cat >"$workdir/haproxy.cfg" <<CFG
global
  maxconn 256
defaults
  mode tcp
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend relay
  bind 127.0.0.1:$haproxy_port
  default_backend remote
backend remote
  server iperf 127.0.0.1:$iperf_port
CFG

start iperf iperf3 -s -B 127.0.0.1 -p "$iperf_port"
start vexil "$vexil" relay -l "127.0.0.1:$vexil_port" -r "127.0.0.1:$iperf_port"
start haproxy haproxy -db -f "$workdir/haproxy.cfg"
start socat socat "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork" \
  "TCP:127.0.0.1:$iperf_port"
for port in "$iperf_port" "$vexil_port" "$haproxy_port" "$socat_port"; do wait_port "$port"; done

cpu_ticks() {  # pid: user+system clock ticks of the process and its reaped children so far
  awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"
}
ticks_per_second=$(getconf CLK_TCK)

# measure port pid [-R]: prints "Gbit/s cpu_seconds" of one iperf3 run through port; pid is
# the relay's process (none for the direct figure).
measure() {
  local port=$1 pid=$2
  shift 2
  local before=0 after=0 json
  [ "$pid" = none ] || before=$(cpu_ticks "$pid")
  json=$(iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -P "$streams" -J "$@") || {
    echo "iperf3 failed through port $port: $json" >&2
    exit 1
  }
  # socat forks one process per connection; its CPU shows up in the parent once reaped.
  sleep 0.3
  [ "$pid" = none ] || after=$(cpu_ticks "$pid")
  python3 -c 'import json,sys; print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e9))' <<<"$json"
  awk -v t=$((after - before)) -v h="$ticks_per_second" 'BEGIN {printf "%.2f\n", t / h}'
}

best() {  # "value cpu" lines: the line with the largest value
  sort -g -r -k1,1 | head -1
}

run_figure() {  # label [-R]
  local label=$1
  shift
  local d_runs="" v_runs="" h_runs="" s_runs=""
  for _ in $(seq "$rounds"); do
    d_runs+="$(measure "$iperf_port" none "$@" | paste -sd' ')"$'\n'
    v_runs+="$(measure "$vexil_port" "$pid_vexil" "$@" | paste -sd' ')"$'\n'
    h_runs+="$(measure "$haproxy_port" "$pid_haproxy" "$@" | paste -sd' ')"$'\n'
    s_runs+="$(measure "$socat_port" "$pid_socat" "$@" | paste -sd' ')"$'\n'
  done
  read -r d _ <<<"$(best <<<"$d_runs")"
  read -r v v_cpu <<<"$(best <<<"$v_runs")"
  read -r h h_cpu <<<"$(best <<<"$h_runs")"
  read -r s s_cpu <<<"$(best <<<"$s_runs")"
  printf "%-10s %7s %7s %8s %7s %12s %10s %10s %10s %10s %13s\n" "$label" "$d" "$v" "$h" "$s" \
    "$(awk -v a="$v" -v b="$h" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="$v" -v b="$s" 'BEGIN {printf "%.2f", a / b}')" "$v_cpu" "$h_cpu" "$s_cpu" \
    "$(awk -v a="$v" -v b="$h" -v ac="$v_cpu" -v bc="$h_cpu" \
      'BEGIN {if (a > 0 && b > 0 && bc > 0) printf "%.2f", (ac / a) / (bc / b); else print "-"}')"
}

echo "# iperf3 through vexil relay, haproxy $(haproxy -v | awk 'NR == 1 {print $3}') (tcp mode)" \
  "and socat $(socat -V | awk '/socat version/ {print $3}'), Gbit/s"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per figure, $streams stream(s), best of $rounds"
printf "%-10s %7s %7s %8s %7s %12s %10s %10s %10s %10s %13s\n" figure direct vexil haproxy \
  socat vexil/haproxy vexil/socat vexil_cpu haproxy_cpu socat_cpu cpu_per_unit
run_figure upload
run_figure download -R
echo "# load at the end $(cut -d' ' -f1-3 /proc/loadavg); cpu = user+system seconds of the relay"
echo "# process during the kept run; cpu_per_unit = vexil's CPU per Gbit over haproxy's (above 1:"
echo "# vexil spends more CPU for the same bytes)"
