#!/usr/bin/env bash
# The example rules files of the README, the man page and the sysop's guide
# are ones --check accepts, every line a rule, on a board laid out as the
# guide lays it out, so what a sysop copies works as it stands.
#
#   tests/examples/rules-examples-check.sh BRIMLET_EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
brimlet=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0
# The indented block from the line `first` to the first `hold` line.
block() { awk -v first="$1" '$0 == first { on = 1 } on { print } on && /^    hold / { exit }' "$2"; }
check() {
  local name=$1 text=$2
  local board=$scratch/$name
  mkdir -p "$board/data" "$board/receive" "$board/held"
  printf 'Node number       @2\r\nData directory    @data\\\r\nReceive directory @receive\\\r\n' \
    > "$board/BRIMLET.CFG"
  printf '%s\n' "$text" | sed -E 's/^    //; s/\\-/-/g' > "$board/BRIMLET.RUL"
  local rules
  rules=$(grep -c -v -E '^[[:space:]]*(#|$)' "$board/BRIMLET.RUL" || true)
  local out status=0
  out=$(cd "$board" && "$brimlet" --check) || status=$?
  if [ "$rules" -lt 3 ] || [ "$status" -ne 0 ] ||
     ! grep -q "($rules rules, 0 bad lines)" <<< "$out"; then
    printf '%s: its example rules file is not one --check takes (status %s):\n%s\n%s\n' \
      "$name" "$status" "$(cat "$board/BRIMLET.RUL")" "$out"
    bad=1
  fi
}
check README.md "$(block '    # BRIMLET.RUL, beside BRIMLET.CFG' "$root/README.md")"
check sysop-guide.md "$(block '    # /srv/bbs/BRIMLET.RUL' "$root/packaging/sysop-guide.md")"
check brimlet.1 "$(block '    # BRIMLET.RUL' "$root/man/brimlet.1")"
[ "$bad" -eq 0 ] && echo "rules-examples-check: every example rules file passes --check"
exit "$bad"
