#!/usr/bin/env bash
# Whether the tests are built follows what the machine has, as on a fresh
# one: with BRIMLET_TESTS=AUTO (the default) a machine without GoogleTest or
# zlib still configures, for the programs alone, and says why; ON asks for
# them and stops with the way to get them; GoogleTest's source is built when
# the library is not installed. Each case is one configure run, with
# packages hidden through CMake's own switches.
#
#   tests/package/configure-test.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "configure-test FAILED: $*"; exit 1; }

no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBRIMLET_GTEST_SOURCE="$scratch/none")
n=0
# configure EXPECTED-STATUS ARGS...: output in $out, build dir in $dir.
configure() {
  local want=$1 status=0
  shift
  dir=$scratch/b$((n += 1))
  out=$(cmake -S "$src" -B "$dir" "$@" 2>&1) || status=$?
  [ "$status" -eq "$want" ] || fail "cmake $* ended with $status, not $want: $out"
}
has_tests() { grep -q 'brimlet_unit_tests' "$dir/Makefile" 2>/dev/null; }

configure 0 "${no_gtest[@]}"
grep -q 'Tests not built: this machine lacks GoogleTest' <<<"$out" || fail "AUTO did not say why: $out"
has_tests && fail "AUTO built the tests without GoogleTest"

configure 0 -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
grep -q 'Tests not built: this machine lacks zlib (zlib1g-dev)' <<<"$out" || fail "AUTO without zlib: $out"
has_tests && fail "AUTO built the tests without zlib"

configure 1 -DBRIMLET_TESTS=ON "${no_gtest[@]}"
# (CMake wraps the error's lines.)
grep -q 'bash tools/deps.sh test' <<<"$out" && grep -q -- '-DBRIMLET_TESTS=OFF' <<<"$out" ||
  fail "ON without GoogleTest did not say how to get it: $out"

configure 0 -DBRIMLET_TESTS=OFF
has_tests && fail "OFF built the tests"

if [ -f /usr/src/googletest/CMakeLists.txt ]; then
  configure 0 -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  has_tests || fail "the tests were not built with GoogleTest from its source"
  [ -d "$dir/googletest" ] || fail "GoogleTest's source was not added: $out"
fi
echo "configure-test OK: AUTO, ON and OFF each did what they say"
