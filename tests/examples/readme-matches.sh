#!/usr/bin/env bash
# The README's cron line and systemd units are the example files, line for
# line (comments aside), and so is the sysop's guide's cron line, so what a
# sysop pastes is what the package tests run and systemd-analyze verifies.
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
for unit in brimlet-receive@.service brimlet-receive@.timer; do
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
# The sysop's guide gives the same cron line, and enables the units that the
# examples hold.
guide=$root/packaging/sysop-guide.md
cron_guide=$(grep -E '^    \*/10 ' "$guide" | meaningful)
if [ "$cron_guide" != "$cron_example" ]; then
  printf 'sysop-guide.md cron line:\n%s\nexamples/crontab:\n%s\n' "$cron_guide" "$cron_example"
  bad=1
fi
for doc in "$root/README.md" "$guide"; do
  enable=$(grep -E '^    sudo cp /usr/share/doc/brimlet/examples/brimlet-receive@\.\* /etc/systemd/system/ && sudo systemctl enable --now brimlet-receive@bbs\.timer$' "$doc" || true)
  if [ -z "$enable" ] || [ ! -f "$root/examples/brimlet-receive@.service" ] ||
     [ ! -f "$root/examples/brimlet-receive@.timer" ]; then
    echo "$(basename "$doc"): no one-line enable of the example template units"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "readme-matches: the README's cron line and units are the examples"
exit "$bad"
