#!/usr/bin/env bash
# tools/check-functions.sh measures each function from its signature to its
# closing brace, whatever braces strings, character literals and comments
# hold, and names each one over the limit with its file, line and length.
#
#   tests/tools/check-functions-test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/tools/check-functions.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0

# `lines N` prints N filler statements.
lines() { for ((i = 0; i < $1; ++i)); do echo "  n += $i;"; done; }

# Runs the check on the fixture directory $1 with limit $2, and compares
# its output and status with what is expected.
expect() {
  local dir=$1 limit=$2 want_status=$3 want=$4 got status=0
  got=$(bash "$check" "$dir" "$limit") || status=$?
  if [ "$got" != "$want" ] || [ "$status" != "$want_status" ]; then
    printf 'check of %s, limit %s:\n got (status %s):\n%s\n want (status %s):\n%s\n' \
      "$dir" "$limit" "$status" "$got" "$want_status" "$want"
    bad=1
  fi
}

# Braces in strings, character literals, comments and a preprocessor line
# around and inside functions; a digit separator that is no quote; a table
# at namespace scope, a struct with an inline member, a constructor with
# initializers and a function with a trailing return type.
f="$scratch/tricky"
mkdir -p "$f/part"
{
  echo '#include <string>'
  echo '#define OPEN {'
  echo 'namespace {'
  echo 'const char* const table[] = {'
  lines 30 | sed 's/.*/  "}",/'
  echo '};'
  echo 'struct counter {'
  echo '  explicit counter(int n) : n_(n) {}'
  echo '  int next() {'
  echo '    return ++n_;  // }'
  echo '  }'
  echo '  int n_;'
  echo '};'
  echo '}  // namespace'
  echo 'int quoted(int n) {'                 # line 44: 13 lines
  echo '  std::string s = "{ \" }";'
  echo "  char c = '}';"
  echo "  char d = '\\'';"
  echo '  long big = 1'"'"'000 + '"'"'}'"'"';'
  echo '  /* } spans'
  echo '     { lines */'
  echo '  // {'
  lines 3
  echo '  return n + int(s.size()) + c + d + int(big);'
  echo '}'
  echo 'auto trailing(int n) -> int {'       # line 57: 6 lines
  lines 4
  echo '}'
} >"$f/part/tricky.cc"
expect "$f" 13 0 "functions: none over 13 lines"
expect "$f" 12 1 "$f/part/tricky.cc:44: quoted is 13 lines
functions: 1 to fix (the limit is 12 lines)"
expect "$f" 5 1 "$f/part/tricky.cc:44: quoted is 13 lines
$f/part/tricky.cc:57: trailing is 6 lines
functions: 2 to fix (the limit is 5 lines)"

# Every function over the limit is named, in every file, in file order; a
# function counts from the first line of its signature, and one of just
# the limit passes.
m="$scratch/many"
mkdir -p "$m"
{
  echo 'int one(int n)'
  echo '{'
  lines 80
  echo '  return n;'
  echo '}'
  echo 'int two(int n) {'
  lines 77
  echo '  return n;'
  echo '}'
} >"$m/a.cc"
{
  echo 'struct s {'
  echo '  int three(int n) const {'
  lines 80
  echo '    return n;'
  echo '  }'
  echo '};'
} >"$m/b.h"
expect "$m" 80 1 "$m/a.cc:1: one is 84 lines
$m/b.h:2: three is 83 lines
functions: 2 to fix (the limit is 80 lines)"

# A file whose braces do not balance is told, not measured in silence.
u="$scratch/unbalanced"
mkdir -p "$u"
printf 'int f() {\n  return 0;\n' >"$u/u.cc"
expect "$u" 80 1 "$u/u.cc: the braces do not balance
functions: 1 to fix (the limit is 80 lines)"

[ "$bad" -eq 0 ] && echo "check-functions: every case as expected"
exit "$bad"
