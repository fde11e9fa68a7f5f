#!/bin/sh
# Builds every fuzz target (tests/fuzz/clang) with clang into DIR, or only the TARGETs named, without
# running any: `make test` calls it so that none can rot.
#   scripts/fuzz-build.sh DIR [JOBS] [TARGET...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: fuzz-build.sh DIR [JOBS] [TARGET...]}
jobs=${2:-$(nproc)}
if [ $# -ge 2 ]; then shift 2; else shift $#; fi
[ $# -eq 0 ] || set -- --target "$@"
cmake -S "$root/tests/fuzz/clang" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$jobs" "$@" -- --quiet
