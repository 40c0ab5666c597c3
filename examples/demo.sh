#!/usr/bin/env bash
# A whole exchange between two nodes on this machine, as a sysop would run it:
# node 1 sends a file, the network carries it, node 2 receives it with the
# report mailed to its sysop. Exits 0 only when the file arrived intact and
# every packet file reads cleanly.
#
#   examples/demo.sh [BUILD-DIR]
#
# BUILD-DIR holds netcarry and the scratch folder; BRIMLET and PKTDUMP, when
# set, name the programs to run instead of the built ones (the installed
# /usr/bin/brimlet and /usr/bin/pktdump, say).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
brimlet=${BRIMLET:-$build/brimlet}
pktdump=${PKTDUMP:-$build/pktdump}
netcarry=$build/netcarry
scratch=$build/demo

step() { printf '\n=== %s\n' "$*"; }
# The tool writes CR LF line ends for a DOS console; shown here without the CR.
show() { tr -d '\r'; echo; }
fail() { printf '\ndemo FAILED: %s\n' "$*"; exit 1; }

rm -rf "$scratch"
for n in 1 2; do
  mkdir -p "$scratch/node$n/data" "$scratch/node$n/rcv"
  printf 'Node number       @%s\r\nData directory    @data\\\r\nReceive directory @rcv\\\r\n' "$n" \
    > "$scratch/node$n/BRIMLET.CFG"
done
cp "$here/WELCOME.TXT" "$scratch/node1/"

step "node 1: BRIMLET.CFG"
show < "$scratch/node1/BRIMLET.CFG"

step "node 1: brimlet WELCOME.TXT /N2"
out=$(cd "$scratch/node1" && "$brimlet" WELCOME.TXT /N2) || fail "send run failed"
printf '%s' "$out" | show

step "node 1: pktdump data/P0.NET"
(cd "$scratch/node1" && "$pktdump" data/P0.NET) || fail "node 1's P0.NET does not read cleanly"

step "the network carries the packet (netcarry, our stand-in for the network software)"
"$netcarry" 1="$scratch/node1/data" 2="$scratch/node2/data" || fail "carrying failed"
(cd "$scratch/node2" && "$pktdump" data/EXTERNAL.NET) || fail "node 2's EXTERNAL.NET is damaged"

step "node 2: brimlet /F"
out=$(cd "$scratch/node2" && "$brimlet" /F) || fail "receive run failed"
printf '%s' "$out" | show

step "node 2: pktdump data/P0.NET data/LOCAL.NET"
(cd "$scratch/node2" && "$pktdump" data/P0.NET data/LOCAL.NET) ||
  fail "node 2's packet files do not read cleanly"
[ ! -e "$scratch/node2/data/EXTERNAL.NET" ] || fail "EXTERNAL.NET was not deleted"

step "node 2: the received file"
cmp "$here/WELCOME.TXT" "$scratch/node2/rcv/WELCOME.TXT" || fail "the file did not arrive intact"
cat "$scratch/node2/rcv/WELCOME.TXT"

printf '\ndemo OK: WELCOME.TXT travelled from node 1 to node 2 intact (scratch: %s)\n' "$scratch"
