#!/usr/bin/env bash
# The example systemd units pass systemd-analyze verify as they stand, but for
# the program's path: /usr/bin/brimlet is there only once the package is
# installed (tests/package/deb-install.sh verifies the installed copies as
# they are), so here it names the program just built. Exit 77 (skipped) where
# systemd-analyze is missing.
#
#   tests/examples/verify-units.sh BRIMLET-EXE
set -euo pipefail
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
grep -q '^ExecStart=/usr/bin/brimlet ' "$examples/brimlet-receive.service" ||
  { echo "the service does not start /usr/bin/brimlet"; exit 1; }
sed "s|^ExecStart=/usr/bin/brimlet |ExecStart=$1 |" "$examples/brimlet-receive.service" \
  > "$scratch/brimlet-receive.service"
cp "$examples/brimlet-receive.timer" "$scratch/"
# --man=no: the man page too is there only once the package is installed.
systemd-analyze verify --man=no "$scratch/brimlet-receive.service" "$scratch/brimlet-receive.timer"
echo "systemd-analyze verify: brimlet-receive.service and brimlet-receive.timer are sound"
