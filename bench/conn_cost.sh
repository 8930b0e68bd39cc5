#!/usr/bin/env bash
# Where the CPU of one short connection goes: vexil client + server against ss-local +
# ss-server (aes-256-gcm), each pair measured alone in a fresh network namespace (no TIME_WAIT
# left by the run before, no other traffic). For every run it prints the connection rate and,
# per connection, the user and system microseconds of each process on the path (proxy client,
# proxy server, and the target and load tool together), and the TCP segments that the run sent
# per connection. The pairs alternate; the mean of the rounds closes the table, with the rate
# vexil would reach if its own user time were nil (its system time and the others' unchanged).
# Needs root (network namespaces).
#
# Usage: bench/conn_cost.sh [-t SECONDS] [-w WORKERS] [-r ROUNDS] [-o OTHER_VEXIL]
#   -t  seconds per run (default 4), -w  concurrent workers (default 8), -r  rounds (default 3)
#   -o  another vexil binary (an older build, say), measured as a third pair "other" in the
#       same rounds, so that two builds are compared side by side under the same load
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=4 workers=8 rounds=3 other=""
while getopts "t:w:r:o:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) workers=$OPTARG ;;
    r) rounds=$OPTARG ;;
    o) other=$(realpath "$OPTARG") ;;
    *) sed -n '11,17p' "$0"; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] ||
  { echo "needs root: each run has a network namespace of its own" >&2; exit 1; }
for tool in ss-local ss-server ip nstat; do
  command -v $tool >/dev/null || { echo "missing $tool: scripts/install-deps test" >&2; exit 1; }
done
build=${BUILD_DIR:-build-bench}
source bench/common.sh

namespace=""
stop_run() {  # stops the run's processes and removes its namespace
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  if [ -n "$namespace" ]; then ip netns del "$namespace" 2>/dev/null || true; fi
  namespace=""
}
trap 'stop_run; cleanup' EXIT

in_ns() { ip netns exec "$namespace" "$@"; }
cpu_ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }  # pid: user and system ticks so far
segments_sent() { in_ns nstat -asz TcpOutSegs | awk '$1 == "TcpOutSegs" {print $2}'; }
hz=$(getconf CLK_TCK)
password=bench-$$-secret

# run pair round: one measured run; prints its line of the table and appends the figures
# (rate, then user and system µs of client, server, target+load, then segments) to $workdir/pair
run() {
  local pair=$1
  namespace=bench-conn-cost-$$-$pair-$2
  ip netns add "$namespace"
  ip -n "$namespace" link set lo up
  read -r server_port client_port <<<"$(in_ns "$load" freeport --count 2)"
  start target ip netns exec "$namespace" "$load" serve --listen 127.0.0.1:0 --max-seconds 600
  for _ in $(seq 50); do grep -q '^port' "$workdir/target.log" && break; sleep 0.1; done
  local target_port
  target_port=$(awk '/^port/ {print $2}' "$workdir/target.log")
  [ -n "$target_port" ] || { echo "target did not start" >&2; exit 1; }
  if [ "$pair" != ss ]; then
    local binary=$vexil
    [ "$pair" = vexil ] || binary=$other
    start server ip netns exec "$namespace" "$binary" server -l "127.0.0.1:$server_port" \
      -p "$password"
    start client ip netns exec "$namespace" "$binary" client -l "127.0.0.1:$client_port" \
      -i 127.0.0.1 -s "127.0.0.1:$server_port" -p "$password"
  else
    start server ip netns exec "$namespace" ss-server -s 127.0.0.1 -p "$server_port" \
      -k "$password" -m aes-256-gcm
    start client ip netns exec "$namespace" ss-local -s 127.0.0.1 -p "$server_port" \
      -b 127.0.0.1 -l "$client_port" -k "$password" -m aes-256-gcm
  fi
  wait_port "$server_port" "$namespace"
  wait_port "$client_port" "$namespace"
  local before_c before_s before_t segments_before line
  before_c=$(cpu_ticks "$pid_client") before_s=$(cpu_ticks "$pid_server")
  before_t=$(cpu_ticks "$pid_target")
  segments_before=$(segments_sent)
  # The load tool's own CPU is read as its parent's children time once it has been waited for.
  line=$(in_ns bash -c '"$@" >"'"$workdir"'/load.out" || exit 1; awk "{print \$16, \$17}" \
    /proc/$$/stat' load "$load" connrate --proxy "127.0.0.1:$client_port" \
    --target "127.0.0.1:$target_port" --workers "$workers" --seconds "$seconds") ||
    { echo "socks_load failed through $pair: $(cat "$workdir/load.out")" >&2; exit 1; }
  local segments
  segments=$(($(segments_sent) - segments_before))
  awk -v pair="$pair" -v hz="$hz" -v segs="$segments" -v loadcpu="$line" \
    -v c0="$before_c" -v c1="$(cpu_ticks "$pid_client")" \
    -v s0="$before_s" -v s1="$(cpu_ticks "$pid_server")" \
    -v t0="$before_t" -v t1="$(cpu_ticks "$pid_target")" '
    function us(ticks) { return ticks * 1e6 / hz / n }
    {
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      n = v["conns"]
      split(c0, a); split(c1, b); cu = us(b[1] - a[1]); cs = us(b[2] - a[2])
      split(s0, a); split(s1, b); su = us(b[1] - a[1]); ss = us(b[2] - a[2])
      split(t0, a); split(t1, b); split(loadcpu, l)
      ou = us(b[1] - a[1] + l[1]); os = us(b[2] - a[2] + l[2])
      printf "%-6s %8.1f %6.0f %6.0f %6.0f %6.0f %6.0f %6.0f %7.1f\n", pair, v["per_sec"], \
        cu, cs, su, ss, ou, os, segs / n
    }' "$workdir/load.out" | tee -a "$workdir/$pair"
  stop_run
}

echo "# vexil client + server against ss-local + ss-server aes-256-gcm, connrate"
echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores, ${seconds}s per run," \
  "$workers workers, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
pairs=(vexil ss)
if [ -n "$other" ]; then
  pairs=(vexil other ss)
  echo "# other: $other, binary of $(date -u -r "$other" +%FT%TZ)"
fi
echo "# microseconds of CPU per connection: u user, s system; other = target + load tool"
printf "%-6s %8s %6s %6s %6s %6s %6s %6s %7s\n" pair conns/s cli_u cli_s srv_u srv_s \
  oth_u oth_s segs
for round in $(seq "$rounds"); do
  for pair in "${pairs[@]}"; do run "$pair" "$round"; done
done
echo "# mean of the rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in "${pairs[@]}"; do
  awk -v pair="$pair" '{for (i = 2; i <= NF; i++) sum[i] += $i}
    END {printf "%-6s %8.1f %6.0f %6.0f %6.0f %6.0f %6.0f %6.0f %7.1f\n", pair, sum[2] / NR,
      sum[3] / NR, sum[4] / NR, sum[5] / NR, sum[6] / NR, sum[7] / NR, sum[8] / NR, sum[9] / NR}' \
    "$workdir/$pair"
done
ratios() {  # pair: its figures over ss-libev's
  paste "$workdir/$1" "$workdir/ss" | awk -v pair="$1" '
  {for (i = 2; i <= 8; i++) { v[i] += $i; s[i] += $(i + 9) } }
  END {
    vt = v[3] + v[4] + v[5] + v[6] + v[7] + v[8]; st = s[3] + s[4] + s[5] + s[6] + s[7] + s[8]
    printf "# %s: rate vexil/ss %.2f; proxy CPU per connection vexil/ss %.2f", pair, \
      v[2] / s[2], (v[3] + v[4] + v[5] + v[6]) / (s[3] + s[4] + s[5] + s[6])
    printf " (user %.2f, system %.2f)\n", \
      (v[3] + v[5]) / (s[3] + s[5]), (v[4] + v[6]) / (s[4] + s[6])
    printf "# %s: with no user time of its own, vexil would reach %.2f of ss-libev'"'"'s rate\n", \
      pair, st / (vt - v[3] - v[5])
  }'
}
ratios vexil
[ -z "$other" ] || ratios other
