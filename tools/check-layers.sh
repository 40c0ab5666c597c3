#!/usr/bin/env bash
# The folders of src/ are layers: platform < base < packet < send, receive,
# pktdump < front. No file may include from a layer above its own.
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
  case "$1" in
    platform) echo 0 ;; base) echo 1 ;; packet) echo 2 ;;
    send|receive|pktdump) echo 3 ;; front) echo 4 ;; *) echo 9 ;;
  esac
}
bad=0
while IFS= read -r line; do
  file=${line%%:*}
  file=${file#./}
  from=${file%%/*}
  to=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$line")
  if [ "$(rank "$to")" -gt "$(rank "$from")" ] || { [ "$(rank "$to")" -eq 3 ] && [ "$(rank "$from")" -eq 3 ] && [ "$to" != "$from" ]; }; then
    echo "layering: $file includes $to/, a layer above or beside its own"
    bad=1
  fi
done < <(grep -rE '^#include "[a-z]+/' .)
[ "$bad" -eq 0 ] && echo "layering: every include runs down"
exit "$bad"
