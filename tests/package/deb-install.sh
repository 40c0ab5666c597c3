#!/usr/bin/env bash
# The Debian package as a sysop gets it: installed with apt, its programs run
# on a two-node exchange, the crontab line run as cron would run it, the
# example units verified where they were installed, then removed and purged,
# leaving nothing behind.
#
#   tests/package/deb-install.sh DEB BUILD-DIR
#
# BUILD-DIR holds netcarry (the network stand-in, never packaged). Needs root
# (or sudo) and apt; a brimlet package installed before is refused.
set -euo pipefail
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

fail() { echo "deb-install FAILED: $*"; exit 1; }
installed() { [ "$(dpkg-query -W -f='${Status}' brimlet 2>/dev/null)" = "install ok installed" ]; }

installed && fail "a brimlet package is installed already; remove it first"
version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||' | grep -v '/$')

scratch=$(mktemp -d)
cleanup() {
  rm -rf "$scratch"
  if installed; then "${as_root[@]}" apt-get purge -y brimlet >/dev/null || true; fi
}
trap cleanup EXIT

echo "=== apt-get install $deb"
"${as_root[@]}" apt-get install -y "$deb"
installed || fail "apt did not install the package"

echo "=== the installed programs"
[ "$(/usr/bin/brimlet --version)" = "brimlet $version"$'\r' ] || fail "brimlet --version is not $version"
[ "$(/usr/bin/pktdump --version)" = "pktdump (brimlet) $version" ] || fail "pktdump --version is not $version"
for f in /usr/bin/brimlet /usr/bin/pktdump; do
  file "$f" | grep -q ', stripped' || fail "$f is not stripped"
done
for f in /usr/share/man/man1/brimlet.1.gz /usr/share/man/man1/pktdump.1.gz \
         /usr/share/doc/brimlet/changelog.gz; do
  gzip -t "$f" || fail "$f is not gzipped"
done
[ -f /usr/share/doc/brimlet/sysop-guide.md ] || fail "the sysop's guide was not installed"
[ ! -e /usr/share/doc/brimlet/README.md ] || fail "the developers' README was installed"
# The README and the guide say the package depends on the C library only.
depends=$(dpkg-query -W -f='${Depends}' brimlet)
[[ $depends =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "Depends is \"$depends\", not libc6 alone as the docs say"
zcat /usr/share/doc/brimlet/changelog.gz | head -1 | grep -q "^brimlet ($version) " ||
  fail "the changelog's newest entry is not $version"

echo "=== a two-node exchange with /usr/bin/brimlet and /usr/bin/pktdump"
BRIMLET=/usr/bin/brimlet PKTDUMP=/usr/bin/pktdump bash "$here/examples/demo.sh" "$build"

echo "=== the example crontab line, run as cron runs it, on a board made from the example BRIMLET.CFG"
examples=/usr/share/doc/brimlet/examples
board=$scratch/srv/bbs
mkdir -p "$board/data" "$board/receive"
sed "s|/srv/bbs|$board|g" "$examples/BRIMLET.CFG" > "$board/BRIMLET.CFG"
printf 'sent\r\n' > "$board/NEWS.TXT"
(cd "$board" && /usr/bin/brimlet --quiet NEWS.TXT /N2) || fail "the send that feeds the receive failed"
mv "$board/data/P0.NET" "$board/data/EXTERNAL.NET"  # node 2 sent it to itself
line=$(grep -v '^#' "$examples/crontab" | grep .)
command=$(sed -E 's/^([^ ]+ +){5}//' <<<"$line" | sed "s|/srv/bbs|$board|g")
out=$(env -i PATH=/usr/bin:/bin HOME="$scratch" SHELL=/bin/sh /bin/sh -c "$command") ||
  fail "the crontab line failed: $out"
[ -z "$out" ] || fail "the crontab line printed, with --quiet: $out"
cmp "$board/NEWS.TXT" "$board/receive/NEWS.TXT" || fail "the crontab line did not receive NEWS.TXT"
grep -q ' receive extract NEWS.TXT 6 bytes ' "$board/data/BRIMLET.LOG" ||
  fail "the crontab line did not log the extract"

if command -v systemd-analyze >/dev/null; then
  echo "=== systemd-analyze verify on the installed example units"
  man=--man=yes
  command -v man >/dev/null || man=--man=no
  grep -qx 'User=%i' "$examples/brimlet-receive@.service" ||
    fail "the installed service does not run as the board's user"
  systemd-analyze verify "$man" "$examples/brimlet-receive@.service" "$examples/brimlet-receive@.timer"
else
  echo "=== systemd-analyze verify skipped: systemd-analyze is not installed"
fi

echo "=== apt-get remove, then purge"
"${as_root[@]}" apt-get remove -y brimlet
installed && fail "the package is still installed"
# The package has no conffiles, so dpkg forgets it on removal; a purge then
# has nothing left to do, and a package kept as config-files would be gone.
"${as_root[@]}" dpkg --purge brimlet
[ -z "$(dpkg-query -W -f='${Status}' brimlet 2>/dev/null)" ] || fail "dpkg still knows brimlet"
for f in $files; do
  [ ! -e "$f" ] || fail "$f is still there after the purge"
done
[ ! -e /usr/share/doc/brimlet ] || fail "/usr/share/doc/brimlet is still there after the purge"
echo "deb-install OK: brimlet $version installed, ran, and was removed and purged"
