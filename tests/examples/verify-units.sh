#!/usr/bin/env bash
# The example systemd units pass systemd-analyze verify as they stand, as the
# template and as an instance for a board's user, but for the program's path:
# /usr/bin/brimlet is there only once the package is installed
# (tests/package/deb-install.sh verifies the installed copies as they are),
# so here it names the program just built. The service runs as the user its
# instance names, never as root. Exit 77 (skipped) where systemd-analyze is
# missing.
#
#   tests/examples/verify-units.sh BRIMLET-EXE
set -euo pipefail
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
service=brimlet-receive@.service
timer=brimlet-receive@.timer
grep -qx 'User=%i' "$examples/$service" ||
  { echo "$service does not run as the user its instance names (User=%i)"; exit 1; }
grep -q '^ExecStart=/usr/bin/brimlet ' "$examples/$service" ||
  { echo "the service does not start /usr/bin/brimlet"; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The program's path as systemd reads the quoted first word of a command: %
# doubled, \ and " escaped (the tests may run from a path with blanks).
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
q=${exe//\\/\\\\}
q=${q//\"/\\\"}
q=${q//%/%%}
while IFS= read -r line; do
  case "$line" in
    "ExecStart=/usr/bin/brimlet "*) printf 'ExecStart="%s" %s\n' "$q" "${line#ExecStart=/usr/bin/brimlet }" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$examples/$service" > "$scratch/$service"
cp "$examples/$timer" "$scratch/"
# --man=no: the man page too is there only once the package is installed.
# The instance is checked from the template beside it, as systemd loads it.
(cd "$scratch" &&
  systemd-analyze verify --man=no "$service" "$timer" &&
  systemd-analyze verify --man=no brimlet-receive@bbs.service brimlet-receive@bbs.timer)
echo "systemd-analyze verify: $service and $timer are sound, and so is the instance for user bbs"
