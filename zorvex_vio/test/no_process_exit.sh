#!/usr/bin/env bash
# Fails when the library's sources end the process themselves (exit, _Exit, quick_exit,
# abort): outside input is refused with a Status, and a broken invariant goes through
# ZORVEX_CHECK, whose base/check.cpp is the one place that aborts.
#
#   no_process_exit.sh ZORVEX_VIO_SOURCE_DIR
set -euo pipefail
root=${1:?usage: no_process_exit.sh ZORVEX_VIO_SOURCE_DIR}

found=$(grep -rnE '\b(exit|_Exit|quick_exit|abort)[[:space:]]*\(' \
  "$root/src" "$root/include" | grep -v "^$root/src/zorvex_vio/base/check.cpp:" || true)
if [ -n "$found" ]; then
  echo "the library ends the process here (refuse with a Status, or use ZORVEX_CHECK):" >&2
  echo "${found//"$root"\//}" >&2
  exit 1
fi
