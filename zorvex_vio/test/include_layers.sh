#!/usr/bin/env bash
# Fails when a subsystem of the library includes one of a higher layer (see the README's
# Layout section): base < feat < state < propagation < {update, init} < core.
#
#   include_layers.sh ZORVEX_VIO_SOURCE_DIR
set -euo pipefail
root=${1:?usage: include_layers.sh ZORVEX_VIO_SOURCE_DIR}

declare -A allowed=(
  [base]=""
  [feat]="base"
  [state]="base feat"
  [propagation]="base feat state"
  [update]="base feat state propagation"
  [init]="base feat state propagation"
  [core]="base feat state propagation update init"
)

status=0
for folder in "${!allowed[@]}"; do
  for dir in "$root/include/zorvex_vio/$folder" "$root/src/zorvex_vio/$folder"; do
    [ -d "$dir" ] || continue
    while IFS=: read -r file line target; do
      [ "$target" = "$folder" ] && continue
      if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
        echo "${file#"$root"/}:$line: $folder/ includes $target/" >&2
        status=1
      fi
    done < <(grep -rnoE '#include "zorvex_vio/[a-z_]+/' "$dir" |
      sed -E 's|^([^:]+):([0-9]+):#include "zorvex_vio/([a-z_]+)/|\1:\2:\3|')
  done
done
# Every subsystem folder must have a layer.
for dir in "$root"/include/zorvex_vio/*/; do
  name=$(basename "$dir")
  if [ -z "${allowed[$name]+set}" ]; then
    echo "include/zorvex_vio/$name/ has no layer in include_layers.sh" >&2
    status=1
  fi
done
exit $status
