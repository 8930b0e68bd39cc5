#!/usr/bin/env bash
# Whole-program comparison of vexil (client + server) with shadowsocks-libev (ss-local +
# ss-server), both driven by bench's own socks_load through their SOCKS5 ports to the same
# local target. By default the native pair runs against ss-libev's aes-256-gcm; with -v ss,
# vexil's Shadowsocks pair (ssclient + ssserver) runs against ss-libev's aes-256-cfb. Prints each figure, the ratio vexil/ss, the CPU seconds that each
# proxy pair spent on it and the ratio of CPU per unit of work. Everything runs on 127.0.0.1
# and is stopped on exit.
#
# Usage: bench/compare_ss.sh [-v native|ss] [-t SECONDS] [-w WORKERS] [-r ROUNDS]
#   -v  the pair to compare (default native, env BENCH_VARIANT)
#   -t  seconds per figure (default 5, env BENCH_SECONDS)
#   -w  concurrent workers of the connection-rate figure (default 8, env BENCH_WORKERS)
#   -r  rounds: each figure is measured this many times per proxy, alternating, and the best
#       is kept (default 1, env BENCH_ROUNDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-5}
workers=${BENCH_WORKERS:-8}
rounds=${BENCH_ROUNDS:-1}
variant=${BENCH_VARIANT:-native}
while getopts "v:t:w:r:" opt; do
  case $opt in
    v) variant=$OPTARG ;;
    t) seconds=$OPTARG ;;
    w) workers=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
case $variant in
  native) vexil_server=server vexil_client=client method=aes-256-gcm ;;
  ss) vexil_server=ssserver vexil_client=ssclient method=aes-256-cfb ;;
  *) echo "unknown pair $variant: native or ss" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-build-bench}

for tool in ss-local ss-server; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
source bench/common.sh

read -r vs_port vc_port ss_port sl_port <<<"$($load freeport --count 4)"
password=bench-$$-secret

"$load" serve --listen 127.0.0.1:0 --max-seconds 3600 \
  >"$workdir/target.out" 2>"$workdir/target.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$workdir/target.out" ] && break; sleep 0.1; done
target_port=$(awk '/^port/ {print $2}' "$workdir/target.out")
[ -n "$target_port" ] || { echo "target did not start" >&2; exit 1; }

start vexil_server "$vexil" "$vexil_server" -l "127.0.0.1:$vs_port" -p "$password"
start vexil_client "$vexil" "$vexil_client" -l "127.0.0.1:$vc_port" -i 127.0.0.1 \
  -s "127.0.0.1:$vs_port" -p "$password"
start ss_server ss-server -s 127.0.0.1 -p "$ss_port" -k "$password" -m "$method"
start ss_local ss-local -s 127.0.0.1 -p "$ss_port" -b 127.0.0.1 -l "$sl_port" -k "$password" \
  -m "$method"
for port in "$vs_port" "$vc_port" "$ss_port" "$sl_port"; do wait_port "$port"; done

cpu_ticks() {  # pids...: user+system clock ticks used so far
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

ticks_per_second=$(getconf CLK_TCK)

# measure proxy_port load-args...: prints "value cpu_seconds" of the best of the rounds
# (the value is MB/s or connections/s, the key to read from socks_load's line).
measure() {
  local name=$1 port=$2 key=$3
  shift 3
  local proc_pids
  if [ "$name" = vexil ]; then proc_pids="$pid_vexil_client $pid_vexil_server"
  else proc_pids="$pid_ss_local $pid_ss_server"; fi
  local before after line value
  before=$(cpu_ticks $proc_pids)
  line=$("$load" "$@" --proxy "127.0.0.1:$port" --target "127.0.0.1:$target_port") || {
    echo "socks_load failed through $name: $line" >&2
    exit 1
  }
  after=$(cpu_ticks $proc_pids)
  value=$(tr ' ' '\n' <<<"$line" | awk -F= -v k="$key" '$1 == k {print $2}')
  echo "$value $(awk -v t=$((after - before)) -v h="$ticks_per_second" \
    'BEGIN {printf "%.2f", t / h}')"
}

best() {  # a list of "value cpu" lines: the line with the largest value
  sort -g -r -k1,1 | head -1
}

run_figure() {  # label key load-args...
  local label=$1 key=$2
  shift 2
  local v_runs="" s_runs="" v s
  for _ in $(seq "$rounds"); do
    v_runs+="$(measure vexil "$vc_port" "$key" "$@")"$'\n'
    s_runs+="$(measure ss "$sl_port" "$key" "$@")"$'\n'
  done
  read -r v v_cpu <<<"$(best <<<"$v_runs")"
  read -r s s_cpu <<<"$(best <<<"$s_runs")"
  printf "%-24s %10s %10s %7s %10s %8s %13s\n" "$label" "$v" "$s" \
    "$(awk -v a="$v" -v b="$s" 'BEGIN {printf "%.2f", a / b}')" "$v_cpu" "$s_cpu" \
    "$(awk -v a="$v" -v b="$s" -v ac="$v_cpu" -v bc="$s_cpu" \
      'BEGIN {if (a > 0 && b > 0 && bc > 0) printf "%.2f", (ac / a) / (bc / b); else print "-"}')"
}

echo "# vexil $vexil_client + $vexil_server against ss-local + ss-server $method"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s per figure, best of $rounds"
printf "%-24s %10s %10s %7s %10s %8s %13s\n" \
  figure vexil ss-libev ratio vexil_cpu ss_cpu cpu_per_unit
run_figure "upload 1 conn MB/s" MBps throughput --dir up --conns 1 --seconds "$seconds"
run_figure "upload 4 conns MB/s" MBps throughput --dir up --conns 4 --seconds "$seconds"
run_figure "download 1 conn MB/s" MBps throughput --dir down --conns 1 --seconds "$seconds"
run_figure "download 4 conns MB/s" MBps throughput --dir down --conns 4 --seconds "$seconds"
run_figure "connections/s (${workers}w)" per_sec connrate --workers "$workers" --seconds "$seconds"
echo "# ratio = vexil/ss (above 1: vexil faster); cpu = user+system seconds of the proxy pair"
echo "# (client+server) during the kept run; cpu_per_unit = vexil's CPU per MB or per connection"
echo "# over ss's (above 1: vexil spends more CPU for the same work)"
