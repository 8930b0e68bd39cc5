#!/usr/bin/env bash
# Load with every byte checked, and the return to idle: N relayed TCP tunnels through
# `vexil client` (SOCKS5) -> `vexil server` -> the echo of socks_load's target, all open at once,
# then each sends its own pattern, half-closes and compares every byte of the echo; then UDP
# datagrams through `vexil tunnel` -> `vexil server` -> the target's UDP echo, from one source
# socket and from many (one exchange each at the tunnel and at the server), each datagram
# checked. Prints VmRSS, threads and open descriptors of the client, the server and the tunnel
# when idle, with the tunnels open, after the bytes were checked (the tunnels closed), after the
# UDP runs (the exchanges still open), and after the exchanges expired (how long the
# descriptors took to come back, and again 3 s later, once the freed heap was trimmed), and the
# checks' results. Everything runs on 127.0.0.1 and is stopped on exit; the exit status is
# non-zero when a check failed, the descriptors did not come back or the RSS not near idle
# (below, at the end).
#
# Usage: bench/load_check.sh [-n TUNNELS] [-b BYTES] [-a ACTIVE] [-d DATAGRAMS] [-x EXCHANGES]
#   -n  TCP tunnels held open at once (default 9000, env BENCH_TUNNELS)
#   -b  bytes each tunnel sends and gets back (default 65536)
#   -a  tunnels carrying their bytes at once, 0 for all (default 0)
#   -d  UDP datagrams per run (default 100000)
#   -x  source sockets of the second UDP run (default 1000)
# Env BUILD_DIR (default build-bench) names the Release build directory; BENCH_NO_BUILD=1
# uses the binaries already built there.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${BENCH_TUNNELS:-9000}
bytes=65536
active=0
datagrams=100000
exchanges=1000
while getopts "n:b:a:d:x:" opt; do
  case $opt in
    n) count=$OPTARG ;;
    b) bytes=$OPTARG ;;
    a) active=$OPTARG ;;
    d) datagrams=$OPTARG ;;
    x) exchanges=$OPTARG ;;
    *) sed -n "2,22p" "$0"; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-bench}
udp_deadline=3     # seconds an exchange lives after its last datagram
return_seconds=30  # how long the descriptors may take to come back
window=64          # datagrams in flight

# A tunnel holds a descriptor at the load tool and the target, two at each proxy process; the
# UDP run's sockets come on top at the load tool, and one per exchange at the tunnel and server.
need_fds=$((2 * count + exchanges + 512))

source bench/common.sh
raise_fd_limit "$need_fds"

roles=(client server tunnel)
declare -A pid_of idle_rss idle_fds peak_fds

snapshot() {  # label: one line per process
  local role pid n
  for role in "${roles[@]}"; do
    pid=${pid_of[$role]}
    kill -0 "$pid" 2>/dev/null || { echo "$role (pid $pid) is gone" >&2; exit 1; }
    n=$(fds "$pid")
    [ "$n" -le "${peak_fds[$role]:-0}" ] || peak_fds[$role]=$n
    printf "%-9s %-7s rss_kib=%-7s threads=%-3s fds=%s\n" "$1" $role \
      "$(status_field "$pid" VmRSS)" "$(status_field "$pid" Threads)" "$n"
  done
}

# Waits until every process holds no more descriptors than when idle; prints how long each took.
wait_fds_back() {
  local start role done_all took=() left
  start=$(date +%s.%N)
  declare -A back_after
  while :; do
    done_all=1
    for role in "${roles[@]}"; do
      [ -n "${back_after[$role]:-}" ] && continue
      if [ "$(fds "${pid_of[$role]}")" -le "${idle_fds[$role]}" ]; then
        back_after[$role]=$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN {printf "%.1f", n - s}')
      else
        done_all=0
      fi
    done
    [ $done_all = 1 ] && break
    left=$(awk -v s="$start" -v n="$(date +%s.%N)" -v l="$return_seconds" 'BEGIN {print (n - s < l)}')
    [ "$left" = 1 ] || break
    sleep 0.2
  done
  for role in "${roles[@]}"; do took+=("$role ${back_after[$role]:-not within $return_seconds} s"); done
  local IFS=,
  echo "descriptors back to idle after: ${took[*]}"
  [ $done_all = 1 ]
}

"$load" serve --listen 127.0.0.1:0 --max-seconds 1800 \
  >"$workdir/target.out" 2>"$workdir/target.log" &
pids+=($!)
wait_line "$workdir/target.out" '^port' 5
target_port=$(awk '/^port/ {print $2}' "$workdir/target.out")
target=127.0.0.1:$target_port
read -r server_port client_port tunnel_port <<<"$($load freeport --count 3)"
export VEXIL_PASSWORD=bench-$$-secret  # read by every --password flag not given

echo "# $(date -u +%FT%TZ), $(build_note), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $count tunnels x $bytes bytes; $datagrams datagrams from 1 and from $exchanges sockets," \
  "$window in flight; udpDeadline $udp_deadline s; descriptor limit $(ulimit -Sn)"
"$vexil" server -l "127.0.0.1:$server_port" --udpDeadline $udp_deadline \
  2>"$workdir/server.log" &
pid_of[server]=$!; pids+=($!)
"$vexil" client -l "127.0.0.1:$client_port" -i 127.0.0.1 -s "127.0.0.1:$server_port" \
  --udpDeadline $udp_deadline 2>"$workdir/client.log" &
pid_of[client]=$!; pids+=($!)
"$vexil" tunnel -l "127.0.0.1:$tunnel_port" -t "$target" -s "127.0.0.1:$server_port" \
  --udpDeadline $udp_deadline 2>"$workdir/tunnel.log" &
pid_of[tunnel]=$!; pids+=($!)
wait_port "$server_port"; wait_port "$client_port"; wait_port "$tunnel_port"

failed=0
# A few tunnels and datagrams first, so that one-time start-up allocations count as idle.
"$load" check --proxy "127.0.0.1:$client_port" --target "$target" --conns 16 --bytes 4096 \
  >/dev/null || { echo "warm-up tunnels failed" >&2; exit 1; }
"$load" udpcheck --to "127.0.0.1:$tunnel_port" --datagrams 100 >/dev/null ||
  { echo "warm-up datagrams failed" >&2; exit 1; }
sleep $((udp_deadline + 2))
for role in "${roles[@]}"; do
  idle_rss[$role]=$(status_field "${pid_of[$role]}" VmRSS); idle_fds[$role]=$(fds "${pid_of[$role]}")
done
snapshot idle

# The TCP tunnels: opened, measured, then each checked and closed.
mkfifo "$workdir/control"
"$load" check --proxy "127.0.0.1:$client_port" --target "$target" --conns "$count" \
  --bytes "$bytes" --active "$active" --wait-input 1 <"$workdir/control" \
  >"$workdir/check.out" 2>"$workdir/check.log" &
checker=$!; pids+=($checker)
exec 3>"$workdir/control"
wait_line "$workdir/check.out" '^ready' 300
grep '^ready' "$workdir/check.out"
sleep 1
snapshot open
echo go >&3
exec 3>&-
wait "$checker" || failed=1
grep '^check' "$workdir/check.out" || true
cat "$workdir/check.log" >&2
snapshot checked

# Datagrams: one exchange, then many at once.
for sockets in 1 "$exchanges"; do
  "$load" udpcheck --to "127.0.0.1:$tunnel_port" --sockets "$sockets" --datagrams "$datagrams" \
    --window $window || failed=1
done
snapshot udp

wait_fds_back || failed=1
snapshot closed
sleep 3  # the trimmer looks once a second
snapshot after
# Near idle: 4 MiB (pooled relay buffers, the allocator's own) and 0.2 KiB for each descriptor
# the process held at its peak (Asio keeps a record of about 180 bytes per socket once open at
# the same time, for reuse).
for role in "${roles[@]}"; do
  awk -v r="$role" -v i="${idle_rss[$role]}" -v a="$(status_field "${pid_of[$role]}" VmRSS)" \
    -v p="${peak_fds[$role]}" 'BEGIN {
      near = 4096 + 0.2 * p
      printf "%-7s rss idle %d KiB, after %d KiB: %+d KiB (%+.0f%%), near idle (within %d KiB): %s\n",
        r, i, a, a - i, 100 * (a - i) / i, near, a - i <= near ? "yes" : "NO"
      exit a - i <= near ? 0 : 1 }' || failed=1
done
exit $failed
