#!/usr/bin/env bash
# The Windows build, run under wine, against the Linux build on the same
# exchanges: node 1 sends, the network stand-in carries, node 2 receives with
# /F; then a receive of hostile names. Standard output, exit statuses, the
# received files and every packet must be the same, byte for byte, but for
# the times each run stamps (send times, the report's start line).
#
#   tests/windows/compare-builds.sh LINUX-BUILD WINDOWS-BUILD
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${WINE:-$(command -v wine || echo /usr/lib/wine/wine64)}
export WINEDEBUG=-all
export TZ=UTC  # both builds read local time the same way
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
here=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "compare-builds FAILED: $*"; exit 1; }

# run HOST NODE-DIR ARGS...: one brimlet run, its output and status kept.
run() {
  local host=$1 dir=$2; shift 2
  local status=0
  if [ "$host" = linux ]; then
    (cd "$dir" && "$linux/brimlet" "$@") > "$dir.out" 2> "$dir.err" || status=$?
  else
    (cd "$dir" && "$wine" "$windows/brimlet.exe" "$@") > "$dir.out" 2> "$dir.err" || status=$?
  fi
  echo "status $status" >> "$dir.out"
}

# The packets of a file, with the times the run stamped masked.
packets() {
  (cd "$(dirname "$1")" && "$linux/pktdump" --json --text "$(basename "$1")") |
    sed -E 's/"sendtime":[0-9]+,"sent":"[^"]*"/"sendtime":"<time>"/;
            s/(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}/<start>/g;
            s/sent at [0-9:]{8} on [0-9\/]{8}/sent at <time>/g'
}

setup() {
  for n in 1 2; do
    mkdir -p "$1/node$n/data" "$1/node$n/rcv"
    printf 'Node number       @%s\r\nData directory    @data\\\r\nReceive directory @rcv\\\r\n' "$n" \
      > "$1/node$n/BRIMLET.CFG"
  done
  cp "$here/examples/WELCOME.TXT" "$1/node1/"
}

for host in linux windows; do
  d=$scratch/$host
  setup "$d"
  run "$host" "$d/node1" WELCOME.TXT /N2
  "$linux/netcarry" 1="$d/node1/data" 2="$d/node2/data" > /dev/null
  run "$host" "$d/node2" /F
  packets "$d/node1/data/P0.NET" > "$d/node1.p0" 2>&1 || true
  packets "$d/node2/data/P0.NET" > "$d/node2.p0"
  packets "$d/node2/data/LOCAL.NET" > "$d/node2.local"

  # Names a Windows board cannot hold, and names of the run's own files.
  mkdir -p "$d/hostile/data" "$d/hostile/rcv"
  printf 'Node @2\r\nData @data\\\r\nReceive @rcv\\\r\n' > "$d/hostile/BRIMLET.CFG"
done

# Both builds refuse the same hostile names, and store a code page 437 name
# under its own characters (a send would refuse to make such
# packets, so they are made here).
python3 - "$scratch" <<'PY'
import struct, sys
names = [b"NUL", b"AUX.TXT", b"COM1.TXT", b"lpt9", b"A<B", b"A|B", b"A?B", b"A*B", b'A"B',
         b"TRAILING.", b"LOCAL.NET.", b"BRIMLET.TMP", b"GOOD.TXT", b"M\x81LLER.TXT"]
out = b""
for n in names:
    text = n.ljust(13, b"\0")[:13] + b"data of " + n
    out += struct.pack("<HHHHHHHIIH", 2, 0, 5, 1, 6, 0x8888, 0, 1798761598, len(text), 0) + text
for host in ("linux", "windows"):
    open(f"{sys.argv[1]}/{host}/hostile/data/EXTERNAL.NET", "wb").write(out)
PY
for host in linux windows; do
  d=$scratch/$host
  run "$host" "$d/hostile"
  packets "$d/hostile/data/P0.NET" > "$d/hostile.p0"
  (cd "$d/hostile/rcv" && ls) > "$d/hostile.rcv"
done

for f in node1.out node2.out node1.p0 node2.p0 node2.local hostile.out hostile.p0 hostile.rcv; do
  cmp -s "$scratch/linux/$f" "$scratch/windows/$f" ||
    { diff <(cat -A "$scratch/linux/$f") <(cat -A "$scratch/windows/$f") | head -20; fail "$f differs"; }
done
cmp "$scratch/linux/node2/rcv/WELCOME.TXT" "$scratch/windows/node2/rcv/WELCOME.TXT" ||
  fail "the received file differs"
cmp -s "$here/examples/WELCOME.TXT" "$scratch/windows/node2/rcv/WELCOME.TXT" ||
  fail "the Windows build did not receive the file intact"
grep -q "status 0" "$scratch/windows/node2.out" || fail "the Windows receive failed"
[ "$(cat "$scratch/windows/hostile.rcv")" = "$(printf 'GOOD.TXT\nM\303\274LLER.TXT')" ] ||
  fail "a hostile name was written, or M\\x81LLER.TXT did not land as MüLLER.TXT"
echo "compare-builds: the Windows build under wine matches the Linux build, byte for byte"
