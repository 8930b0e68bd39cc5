# Shared by the benchmark scripts (sourced, not run): builds vexil and socks_load in $build
# unless BENCH_NO_BUILD=1, names the measured build, tracks the processes started (stopped on
# exit), waits for listeners and output lines, and reads memory and descriptors from /proc.
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  build_log=$(mktemp)
  { [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release; } \
    >"$build_log" 2>&1 &&
    cmake --build "$build" -j2 --target vexil socks_load >>"$build_log" 2>&1 ||
    { cat "$build_log" >&2; rm -f "$build_log"; exit 1; }
  rm -f "$build_log"
fi
vexil=$build/vexil
load=$build/bench/socks_load

build_note() {  # which vexil is measured: the commit, local changes, when the binary was built
  # (asked of the work tree that holds the build directory, which may be another one's)
  local head dirty="" tree
  tree=$(dirname "$vexil")
  head=$(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo unknown)
  [ -z "$(git -C "$tree" status --porcelain --untracked-files=no 2>/dev/null)" ] ||
    dirty=" + local changes"
  echo "vexil at $head$dirty, binary of $(date -u -r "$vexil" +%FT%TZ)"
}

workdir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap cleanup EXIT

start() {  # name command...: starts a process in the background (stopped on exit), logs to
  # $workdir/name.log, and keeps its pid in pid_name
  local name=$1
  shift
  "$@" >"$workdir/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}

wait_port() {  # port [namespace [host]]: wait up to 5 s for a listener on host (127.0.0.1) in
  # the network namespace
  local in_namespace=() host=${3:-127.0.0.1}
  [ -z "${2:-}" ] || in_namespace=(ip netns exec "$2")
  for _ in $(seq 50); do
    "${in_namespace[@]}" bash -c "exec 3<>/dev/tcp/$host/$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on $host:$1" >&2
  exit 1
}

wait_line() {  # file pattern seconds: wait for a line matching pattern in file
  for _ in $(seq $((10 * $3))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no '$2' in $1 after $3 s:" >&2
  cat "$1" >&2
  exit 1
}

status_field() {  # pid field: a number from /proc/pid/status (VmRSS in KiB, Threads)
  awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"
}

fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }  # pid: its open descriptors

raise_fd_limit() {  # n: lets this shell's children open n descriptors each
  if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt "$1" ]; then
    if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$1" ]; then
      ulimit -Hn "$1" 2>/dev/null ||
        { echo "needs $1 descriptors per process, the hard limit is $(ulimit -Hn)" >&2; exit 1; }
    fi
    ulimit -Sn "$1"
  fi
}
