#!/usr/bin/env bash
# The test suite from where sysops clone: as root from a directory of mode
# 0700 whose path holds a blank (as a clone in /root is), and as a normal
# user from its own home, of mode 0700. Each clone is of the commit checked
# out here, built for release with its tests and run with ctest. Needs root;
# the user (default brimlet-ci) is made for the run when there is none, and
# removed again.
#
#   tests/package/anywhere.sh [USER]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
user=${1:-brimlet-ci}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Tests at once, as `make test` runs them: more than the cores, as most wait.
test_jobs=${TEST_JOBS:-$((jobs * 2))}
fail() { echo "anywhere FAILED: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (to run as root, and to make a user)"
commit=$(git -C "$here" rev-parse HEAD)

scratch=$(mktemp -d)
made_user=0
cleanup() {
  rm -rf "$scratch"
  if [ "$made_user" -eq 1 ]; then userdel -r "$user" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A clone of this commit at $1, built and tested by the command after it
# (`runuser -u USER --` or nothing), with no shell in between.
suite() {
  local dir=$1
  shift
  # Called after ||, where set -e does not hold: each step says so itself.
  "$@" git -c safe.directory="*" clone -q --no-checkout "$here" "$dir" || return 1
  "$@" git -C "$dir" -c advice.detachedHead=false checkout -q "$commit" || return 1
  "$@" cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBRIMLET_TESTS=ON >/dev/null ||
    return 1
  "$@" cmake --build "$dir/build" -j "$jobs" >/dev/null || return 1
  "$@" ctest --test-dir "$dir/build" --output-on-failure -j "$test_jobs"
}

echo "=== as root, from a directory of mode 0700 with a blank in its path"
mkdir -m 0700 "$scratch/root only"
suite "$scratch/root only/brimlet" || fail "the suite as root in a 0700 directory"

echo "=== as the user $user, from its home of mode 0700"
if ! id "$user" >/dev/null 2>&1; then
  useradd -m -s /bin/sh "$user"
  made_user=1
fi
home=$(getent passwd "$user" | cut -d: -f6)
[ -d "$home" ] || fail "$user has no home directory"
chmod 0700 "$home"
# The user clones from a copy of its own: this tree may lie under /root, and
# git will not read a repository another user owns.
git clone -q --bare "$here" "$scratch/source.git"
chown -R "$user" "$scratch/source.git"
chmod 0755 "$scratch"
here=$scratch/source.git
[ -e "$home/brimlet-anywhere" ] && fail "$home/brimlet-anywhere is there already"
suite "$home/brimlet-anywhere" runuser -u "$user" -- || fail "the suite as $user in its home"
rm -rf "$home/brimlet-anywhere"
echo "anywhere OK: the suite passed as root in a 0700 directory and as $user in its home"
