#!/usr/bin/env bash
# No function in src/ may be longer than 80 lines, from the first line of its
# signature to its closing brace. A function is a brace opened where no other
# function is open, after a ")" (with any const, noexcept, override, trailing
# return type or constructor initializers after it); strings, character
# literals and comments are blanked first, so their braces do not count.
# Prints each function over the limit as file:line: name, length.
#
#   tools/check-functions.sh [DIR [LIMIT]]     # src/ and 80 unless given
set -euo pipefail
dir=${1:-$(dirname "$0")/../src}
shown=${1:-src}
limit=${2:-80}
cd "$dir"
files=$(find . \( -name '*.cc' -o -name '*.h' \) -type f | sort)
[ -n "$files" ] || { echo "functions: no source files in $shown"; exit 1; }
# shellcheck disable=SC2086
awk -v limit="$limit" -v shown="$shown" '
function flush_text() { text = ""; text_line = 0 }
function add_text(c) {
  if (text_line == 0 && c !~ /[ \t]/) text_line = FNR
  text = text c
}
function is_function(t) {
  gsub(/[ \t]+/, " ", t)
  sub(/^ /, "", t); sub(/ $/, "", t)
  if (t ~ /\)( (const|noexcept|override|final|mutable))*$/) return 1
  if (t ~ /\)( (const|noexcept|override|final|mutable))* ?-> ?[A-Za-z_:<>,*& ]+$/) return 1
  if (t ~ /\) ?: ?[A-Za-z_].*\)$/) return 1
  return 0
}
function name_of(t,   n) {
  n = t
  sub(/\(.*/, "", n)
  gsub(/[ \t]+$/, "", n)
  sub(/.*[ \t*&]/, "", n)
  return n
}
# A file that ends inside a brace would have fooled the count.
function check_end() {
  if (prev != "" && (depth_fn != 0 || depth != 0 || in_block_comment)) {
    printf "%s/%s: the braces do not balance\n", shown, prev
    bad++
  }
}
FNR == 1 {
  check_end()
  prev = FILENAME; sub(/^\.\//, "", prev)
  depth = 0; depth_fn = 0; in_block_comment = 0; in_pp = 0; flush_text()
}
{
  line = $0
  # Preprocessor lines (and their continuations) hold no function.
  if (!in_block_comment && (in_pp || line ~ /^[ \t]*#/)) {
    in_pp = (line ~ /\\$/)
    next
  }
  n = length(line); i = 1
  while (i <= n) {
    c = substr(line, i, 1); d = substr(line, i + 1, 1)
    if (in_block_comment) {
      if (c == "*" && d == "/") { in_block_comment = 0; i += 2 } else i++
      continue
    }
    if (c == "/" && d == "/") break
    if (c == "/" && d == "*") { in_block_comment = 1; i += 2; continue }
    if (c == "\"" || (c == "\x27" && substr(line, i - 1, 1) !~ /[0-9A-Fa-f]/)) {
      q = c; i++
      while (i <= n && substr(line, i, 1) != q) {
        if (substr(line, i, 1) == "\\") i++
        i++
      }
      i++
      add_text(q q)
      continue
    }
    if (c == "{") {
      if (depth_fn > 0) depth_fn++
      else if (is_function(text)) {
        depth_fn = 1; fn_line = text_line; fn_name = name_of(text)
      } else depth++
      flush_text()
    } else if (c == "}") {
      if (depth_fn > 0) {
        depth_fn--
        if (depth_fn == 0) {
          len = FNR - fn_line + 1
          if (len > limit) {
            f = FILENAME; sub(/^\.\//, "", f)
            printf "%s/%s:%d: %s is %d lines\n", shown, f, fn_line, fn_name, len
            bad++
          }
        }
      } else if (depth > 0) depth--
      flush_text()
    } else if (c == ";") {
      if (depth_fn == 0) flush_text()
    } else if (depth_fn == 0) add_text(c)
    i++
  }
  if (depth_fn == 0) add_text(" ")
}
END {
  check_end()
  if (bad) { printf "functions: %d to fix (the limit is %d lines)\n", bad, limit; exit 1 }
  printf "functions: none over %d lines\n", limit
}
' $files
