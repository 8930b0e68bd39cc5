#!/usr/bin/env bash
# Builds the Debian package of a build tree with CPack and checks what it holds: its control
# fields, its exact file list, the executable (architecture, linking, it runs), the manual
# page (renders without warnings, lists the commands, tells of VEXIL_PASSWORD) and the
# systemd units (settings from /etc/vexil/<instance>.env, no password on the command line,
# dynamic user where no system setting changes, capabilities only where vpn and tproxy run).
# Usage: deb_test.sh BUILD_DIR DEB_ARCH [EMULATOR]
set -euo pipefail
build=$1 arch=$2 emulator=${3:-}
work=$(mktemp -d /tmp/vexil-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
[ "$(basename "$deb")" = "vexil_20180909_$arch.deb" ] || fail "package file name $(basename "$deb")"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = vexil ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$arch" = mipsel ]; then
  [ -z "$depends" ] || fail "a static executable depends on nothing, got: $depends"
else
  for lib in libc6 libssl3 libc-ares2 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
fi

# The exact list of files.
expected="./usr/bin/vexil
./usr/lib/systemd/system/vexil-client@.service
./usr/lib/systemd/system/vexil-server@.service
./usr/lib/systemd/system/vexil-vpn@.service
./usr/lib/vexil/check-env
./usr/share/doc/vexil/examples/client.env
./usr/share/doc/vexil/examples/server.env
./usr/share/man/man1/vexil.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$actual" = "$expected" ] || fail "file list:
$actual
expected:
$expected"
mode=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/vexil" {print $1}')
[ "$mode" = "-rwxr-xr-x" ] || fail "usr/bin/vexil mode $mode"

dpkg-deb -x "$deb" "$work/root"
root=$work/root

# The executable: the target's architecture, stripped, static where cross-built; it runs.
kind=$(file -b "$root/usr/bin/vexil")
case $arch in
  mipsel) want=("ELF 32-bit LSB executable" "MIPS32" "statically linked" "stripped") ;;
  amd64) want=("ELF 64-bit LSB" "x86-64" "dynamically linked" "stripped") ;;
  *) want=("ELF") ;;
esac
for w in "${want[@]}"; do grep -q "$w" <<<"$kind" || fail "file says: $kind (wanted: $w)"; done
grep -q "not stripped" <<<"$kind" && fail "not stripped: $kind"
version=$($emulator "$root/usr/bin/vexil" --version) || fail "vexil --version"
grep -q 20180909 <<<"$version" || fail "version: $version"

# The manual page.
page=$work/vexil.1
gzip -dc "$root/usr/share/man/man1/vexil.1.gz" >"$page"
warnings=$(MANWIDTH=100 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
  fail "man cannot render the page"
[ -z "$warnings" ] || fail "man warns: $warnings"
text=$(MANWIDTH=100 man -E UTF-8 -l "$page" 2>/dev/null | col -b)
commands=$($emulator "$root/usr/bin/vexil" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}')
[ -n "$commands" ] || fail "no commands in vexil --help"
for command in $commands; do
  grep -q "^ *vexil $command\$" <<<"$text" || fail "manual page lacks the command $command"
done
for words in "VEXIL_PASSWORD" "--tcpTimeout INT" "(default: 60)" "/etc/vexil/INSTANCE.env"; do
  grep -qF -- "$words" <<<"$text" || fail "manual page lacks: $words"
done

# The units.
units=$root/usr/lib/systemd/system
for unit in "$units"/*.service; do
  name=$(basename "$unit")
  for line in "EnvironmentFile=/etc/vexil/%i.env" "NoNewPrivileges=yes" \
              'ExecStart=/usr/bin/vexil $VEXIL_GLOBAL_ARGS ${VEXIL_COMMAND} $VEXIL_ARGS'; do
    grep -qxF -- "$line" "$unit" || fail "$name lacks: $line"
  done
  grep -E '^ExecStart=.*(-p|password|PASSWORD)' "$unit" && fail "$name passes a password on the command line"
  grep -q '^User=' "$unit" && fail "$name names an account"
  if [ "$name" = "vexil-vpn@.service" ]; then
    # root, for the resolver file, but bounded to the capabilities of vpn and tproxy
    grep -qx "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE" "$unit" ||
      fail "$name is not bounded to the capabilities of vpn and tproxy"
    grep -qx "AmbientCapabilities=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE" "$unit" ||
      fail "$name lacks the capabilities of vpn and tproxy"
    grep -qx "ProtectSystem=strict" "$unit" || fail "$name may write the system's files"
  else
    grep -qxF "DynamicUser=yes" "$unit" || fail "$name lacks: DynamicUser=yes"
    grep -E '^(AmbientCapabilities|CapabilityBoundingSet)=.*CAP_NET_(ADMIN|RAW)' "$unit" &&
      fail "$name grants vpn's capabilities"
  fi
done
# A unit whose command needs a password refuses to start without one.
check=$root/usr/lib/vexil/check-env
[ -x "$check" ] || fail "check-env is not executable"
# Each case: the status wanted, VEXIL_COMMAND, VEXIL_ARGS ("_" for a space), VEXIL_PASSWORD.
while read -r want command args password; do
  [ "$args" = - ] && args=""
  args=${args//_/ }
  [ "$password" = - ] && password=""
  out=$(VEXIL_COMMAND=$command VEXIL_ARGS=$args VEXIL_PASSWORD=$password "$check" x 2>&1) && got=0 || got=1
  [ "$got" = "$want" ] || fail "check-env with $command '$args' '$password': status $got ($out)"
  if [ "$got" = 1 ]; then
    grep -qF "set VEXIL_PASSWORD in /etc/vexil/x.env" <<<"$out" || fail "check-env says: $out"
  fi
done <<'CASES'
1 server -l_0.0.0.0:9999 -
0 server -l_0.0.0.0:9999 secret
1 ssclient - -
0 tunnel - secret
1 vpn - -
0 relay - -
0 socks5 - -
0 socks5tohttp - -
0 client --password=x -
CASES
for unit in "$units"/*.service; do
  grep -qxF "ExecStartPre=/usr/lib/vexil/check-env %i" "$unit" || fail "$(basename "$unit") lacks check-env"
done
# systemd reads the units as it would start them, with an instance; the complaints that stay
# are about the package's programs when it is not installed here.
verify=$(cd "$units" && systemd-analyze verify --man=no \
           vexil-server@x.service vexil-client@x.service vexil-vpn@x.service 2>&1 |
         grep -v -e "Command /usr/bin/vexil is not executable" \
                 -e "Command /usr/lib/vexil/check-env is not executable" || true)
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
# Enabling an instance of each template (done in the unpacked tree, not on this machine).
systemctl --root="$root" --quiet enable vexil-server@x.service vexil-client@x.service \
  vexil-vpn@x.service 2>/dev/null || fail "systemctl enable"
for unit in vexil-server@x vexil-client@x vexil-vpn@x; do
  [ -L "$root/etc/systemd/system/multi-user.target.wants/$unit.service" ] ||
    fail "enabling $unit made no link"
done

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "package $(basename "$deb") checked"
