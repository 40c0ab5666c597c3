#!/usr/bin/env bash
# An install from source into a scratch prefix: `make install PREFIX=...`
# puts stripped programs, gzipped man pages and the docs there, the installed
# programs run a two-node exchange, and `make uninstall` takes every file
# away again, with the doc folder it made.
#
#   tests/package/source-install.sh BUILD-DIR     (BUILD-DIR holds netcarry)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "source-install FAILED: $*"; exit 1; }

make -C "$here" install PREFIX="$prefix"
for f in bin/brimlet bin/pktdump; do
  file "$prefix/$f" | grep -q ', stripped' || fail "$f is not stripped"
done
for f in share/man/man1/brimlet.1.gz share/man/man1/pktdump.1.gz share/doc/brimlet/changelog.gz; do
  gzip -t "$prefix/$f" || fail "$f is not gzipped"
done
for f in sysop-guide.md copyright examples/crontab examples/BRIMLET.CFG \
         examples/brimlet-receive@.service examples/brimlet-receive@.timer; do
  [ -f "$prefix/share/doc/brimlet/$f" ] || fail "share/doc/brimlet/$f was not installed"
done
[ ! -e "$prefix/share/doc/brimlet/README.md" ] || fail "the developers' README was installed"
BRIMLET=$prefix/bin/brimlet PKTDUMP=$prefix/bin/pktdump bash "$here/examples/demo.sh" "$build"

make -C "$here" uninstall
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "make uninstall left $left"
[ ! -e "$prefix/share/doc/brimlet" ] || fail "make uninstall left share/doc/brimlet"
[ -d "$prefix/bin" ] || fail "make uninstall removed bin/, which is not ours"
echo "source-install OK: installed into $prefix, ran, and uninstalled"
