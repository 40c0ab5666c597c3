#!/usr/bin/env bash
# The README's cron line and systemd units are the example files, line for
# line (comments aside), so what a sysop pastes from the README is what the
# package tests run and systemd-analyze verifies.
#
#   tests/examples/readme-matches.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bad=0
# Lines that are not comments or blank, without the README's indent.
meaningful() { sed -E 's/^    //' | grep -v -E '^[[:space:]]*(#|$)' || true; }

cron_readme=$(grep -E '^    \*/10 ' "$root/README.md" | meaningful)
cron_example=$(meaningful < "$root/examples/crontab")
if [ "$cron_readme" != "$cron_example" ]; then
  printf 'README cron line:\n%s\nexamples/crontab:\n%s\n' "$cron_readme" "$cron_example"
  bad=1
fi
for unit in brimlet-receive.service brimlet-receive.timer; do
  # The README's block: from its "# /etc/systemd/system/UNIT" line to the
  # next such line or the end of the indented block.
  readme=$(awk -v head="    # /etc/systemd/system/$unit" '
    $0 == head { on = 1; next }
    on && (/^    # \/etc\// || /^[^ ]/) { exit }
    on { print }' "$root/README.md" | meaningful)
  example=$(meaningful < "$root/examples/$unit")
  if [ -z "$readme" ] || [ "$readme" != "$example" ]; then
    printf 'README %s:\n%s\nexamples/%s:\n%s\n' "$unit" "$readme" "$unit" "$example"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "readme-matches: the README's cron line and units are the examples"
exit "$bad"
