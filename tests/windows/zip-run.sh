#!/usr/bin/env bash
# The Windows zip as a sysop unpacks it: the texts have CR LF line ends, the
# programs are stripped, and under wine the zip's brimlet.exe runs a board set
# up from the zip's own BRIMLET.CFG (its C:\BBS\ moved into a scratch folder):
# --check, a send, then RECEIVE.BAT as Task Scheduler would start it, and
# pktdump.exe on what that left.
#
#   tests/windows/zip-run.sh ZIP
set -euo pipefail
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wine=${WINE:-$(command -v wine || echo /usr/lib/wine/wine64)}
export WINEDEBUG=-all
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "zip-run FAILED: $*"; exit 1; }

echo "=== unzip $zip"
(cd "$scratch" && unzip -q "$zip")
name=$(basename "$zip" .zip)
dist=$scratch/$name
[ -d "$dist" ] || fail "the zip has no folder $name"
for f in brimlet.exe pktdump.exe README.txt BRIMLET.CFG RECEIVE.BAT; do
  [ -f "$dist/$f" ] || fail "the zip has no $f"
done
for f in README.txt BRIMLET.CFG RECEIVE.BAT; do
  # Every line ends in CR LF: no LF without its CR, and a CR LF at the end.
  [ "$(tr -d '\r' < "$dist/$f" | wc -l)" = "$(grep -c $'\r$' "$dist/$f")" ] ||
    fail "$f has a line without CR LF"
  [ "$(tail -c 2 "$dist/$f" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$f does not end in CR LF"
done
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  for f in brimlet.exe pktdump.exe; do
    ! x86_64-w64-mingw32-objdump -h "$dist/$f" | grep -q '\.debug_' || fail "$f is not stripped"
    x86_64-w64-mingw32-objdump -t "$dist/$f" | grep -q 'SYMBOL TABLE:' &&
      x86_64-w64-mingw32-objdump -t "$dist/$f" | grep -q '^\[' && fail "$f keeps its symbols"
  done
fi
version=${name#brimlet-}
version=${version%-win64}
[ "$("$wine" "$dist/brimlet.exe" --version)" = "brimlet $version"$'\r' ] ||
  fail "brimlet.exe --version is not $version"

echo "=== a board from the zip's BRIMLET.CFG, with C:\\BBS\\ under $scratch"
board=$scratch/BBS
# The scratch folder as wine names it: drive Z: is the root of the file system.
dos_board="Z:$(tr / '\\' <<<"$board")"
mkdir -p "$board/DATA" "$board/RECEIVE"
cp "$dist/brimlet.exe" "$dist/pktdump.exe" "$board/"
for f in BRIMLET.CFG RECEIVE.BAT; do
  grep -q 'C:\\BBS' "$dist/$f" || fail "$f does not name C:\\BBS"
  sed "s|C:\\\\BBS|${dos_board//\\/\\\\}|g" "$dist/$f" > "$board/$f"
done
out=$(cd "$board" && "$wine" brimlet.exe --check) || fail "--check found a problem: $out"
grep -q "A run would work." <<<"$out" || fail "--check did not say a run would work: $out"

printf 'News from node 2.\r\n' > "$board/NEWS.TXT"
out=$(cd "$board" && "$wine" brimlet.exe NEWS.TXT /N2) || fail "the send failed: $out"
grep -q "File NEWS.TXT sent to node @2, size=19 bytes" <<<"$out" || fail "the send said: $out"
# Node 2 sent it to itself: the network software would hand it back so.
mv "$board/DATA/P0.NET" "$board/DATA/EXTERNAL.NET"

echo "=== RECEIVE.BAT, as Task Scheduler starts it"
status=0
out=$(cd "$scratch" && "$wine" cmd /c "$dos_board\\RECEIVE.BAT") || status=$?
[ "$status" -eq 0 ] || fail "RECEIVE.BAT ended with status $status: $out"
[ -z "$(tr -d '\r\n' <<<"$out")" ] || fail "RECEIVE.BAT printed, with --quiet: $out"
cmp "$board/NEWS.TXT" "$board/RECEIVE/NEWS.TXT" || fail "NEWS.TXT did not arrive intact"
[ ! -e "$board/DATA/EXTERNAL.NET" ] || fail "EXTERNAL.NET is still there"
grep -q ' receive extract NEWS.TXT 19 bytes .* from @2 ok' "$board/DATA/BRIMLET.LOG" ||
  fail "BRIMLET.LOG lacks the extract"

echo "=== pktdump.exe DATA\\P0.NET DATA\\LOCAL.NET"
out=$(cd "$board" && "$wine" pktdump.exe 'DATA\P0.NET' 'DATA\LOCAL.NET') || fail "pktdump.exe: $out"
printf '%s\n' "$out" | tr -d '\r'
grep -q 'name "NEWS.TXT" size 19' <<<"$out" || fail "P0.NET does not hold NEWS.TXT marked done"
grep -q 'main 65535 done' <<<"$out" || fail "the file packet is not marked done"
grep -q 'title "\\x032Brimlet v1.10 report\\x030"' <<<"$out" || fail "LOCAL.NET holds no report"
echo "zip-run OK: $name unpacked, and its brimlet.exe ran a board under wine"
