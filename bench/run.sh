#!/bin/sh
# Runs every benchmark: the Google Benchmark programs built under the build tree, then each
# bench/<area>/run.sh script (whole-process and server measurements).
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for exe in $(find "$build/bench" -type f -perm -u+x -name '*bench*' 2>/dev/null | sort); do
  echo "=== $exe"
  "$exe"
done
for script in "$here"/*/run.sh; do
  [ -x "$script" ] || continue
  echo "=== $script"
  "$script" "$build"
done
