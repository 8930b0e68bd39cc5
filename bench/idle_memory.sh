#!/usr/bin/env bash
# Memory of idle tunnels: opens N SOCKS5 CONNECT tunnels through `vexil client` -> `vexil
# server` to a local target that holds them idle (one connection each at the client, at the
# server and at the target), and prints the resident memory (VmRSS) and the thread count of the
# client and of the server before, with the tunnels open, and after they closed, with the cost
# per tunnel in KiB (first round). The same is measured for ss-local -> ss-server (aes-256-gcm) for
# comparison. Everything runs on 127.0.0.1 and is stopped on exit.
#
# Usage: bench/idle_memory.sh [-n TUNNELS] [-r ROUNDS]
#   -n  tunnels held open at once (default 1000, env BENCH_TUNNELS)
#   -r  times the tunnels are opened and closed; memory that keeps growing from round to round
#       would be a leak, memory kept by the allocator stays level (default 3, env BENCH_ROUNDS)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${BENCH_TUNNELS:-1000}
rounds=${BENCH_ROUNDS:-3}
while getopts "n:r:" opt; do
  case $opt in
    n) count=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n "2,14p" "$0"; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-bench}

# Each tunnel holds a descriptor at the load tool and the target, two at each proxy process.
need_fds=$((4 * count + 4096))
source bench/common.sh
raise_fd_limit "$need_fds"

"$load" serve --listen 127.0.0.1:0 --max-seconds 1800 \
  >"$workdir/target.out" 2>"$workdir/target.log" &
pids+=($!)
wait_line "$workdir/target.out" '^port' 5
target_port=$(awk '/^port/ {print $2}' "$workdir/target.out")
password=bench-$$-secret

# snapshot label client_pid server_pid: one line per process
snapshot() {
  local role pid
  for role in client server; do
    if [ $role = client ]; then pid=$2; else pid=$3; fi
    printf "%-8s %-6s %-10s rss_kib=%-7s threads=%-3s fds=%s\n" "$1" $role \
      "$(cat "/proc/$pid/comm")" "$(status_field "$pid" VmRSS)" "$(status_field "$pid" Threads)" \
      "$(fds "$pid")"
  done
}

# open_hold label port client_pid server_pid: opens $count tunnels, snapshots, closes them
open_hold() {
  "$load" idle --proxy "127.0.0.1:$2" --target "127.0.0.1:$target_port" --count "$count" \
    --hold-seconds 600 >"$workdir/idle.out" 2>&1 &
  local holder=$!
  pids+=($holder)
  wait_line "$workdir/idle.out" '^ready' 90
  sleep 2
  snapshot "$1" "$3" "$4"
  rss_client=$(status_field "$3" VmRSS); rss_server=$(status_field "$4" VmRSS)
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  sleep 3
}

# measure_pair name client_port client_pid server_pid
measure_pair() {
  local name=$1 port=$2 cpid=$3 spid=$4
  echo "## $name: $count idle tunnels, opened and closed $rounds times"
  # A few tunnels first, so that one-time start-up allocations are not charged to the tunnels.
  "$load" idle --proxy "127.0.0.1:$port" --target "127.0.0.1:$target_port" --count 16 \
    --hold-seconds 0 >/dev/null
  sleep 1
  snapshot before "$cpid" "$spid"
  local c0 s0 c1 s1 round closed_client="" closed_server=""
  c0=$(status_field "$cpid" VmRSS); s0=$(status_field "$spid" VmRSS)
  for round in $(seq "$rounds"); do
    open_hold "open#$round" "$port" "$cpid" "$spid"
    if [ "$round" = 1 ]; then c1=$rss_client; s1=$rss_server; fi
    snapshot "closed#$round" "$cpid" "$spid"
    closed_client+=" $(status_field "$cpid" VmRSS)"; closed_server+=" $(status_field "$spid" VmRSS)"
  done
  awk -v n="$count" -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v name="$name" 'BEGIN {
    printf "%s per tunnel (first round): client %.1f KiB, server %.1f KiB, both %.1f KiB\n",
      name, (c1 - c0) / n, (s1 - s0) / n, (c1 - c0 + s1 - s0) / n }'
  echo "$name rss after each close, KiB: client$closed_client; server$closed_server"
}

read -r vs_port vc_port ss_port sl_port <<<"$($load freeport --count 4)"

echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$vexil" server -l "127.0.0.1:$vs_port" -p "$password" 2>"$workdir/vexil_server.log" &
vs_pid=$!; pids+=($vs_pid)
"$vexil" client -l "127.0.0.1:$vc_port" -i 127.0.0.1 -s "127.0.0.1:$vs_port" -p "$password" \
  2>"$workdir/vexil_client.log" &
vc_pid=$!; pids+=($vc_pid)
wait_port "$vs_port"; wait_port "$vc_port"
snapshot fresh "$vc_pid" "$vs_pid"
measure_pair vexil "$vc_port" "$vc_pid" "$vs_pid"

ss-server -s 127.0.0.1 -p "$ss_port" -k "$password" -m aes-256-gcm >"$workdir/ss_server.log" 2>&1 &
ss_pid=$!; pids+=($ss_pid)
ss-local -s 127.0.0.1 -p "$ss_port" -b 127.0.0.1 -l "$sl_port" -k "$password" -m aes-256-gcm \
  >"$workdir/ss_local.log" 2>&1 &
sl_pid=$!; pids+=($sl_pid)
wait_port "$ss_port"; wait_port "$sl_port"
measure_pair ss-libev "$sl_port" "$sl_pid" "$ss_pid"
