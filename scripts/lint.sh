#!/bin/sh
# Runs clang-tidy (the checks in .clang-tidy) with the build tree's compile commands on the C++
# sources changed since BASE (default: where this branch left main), or with ALL=1 on every
# source the build compiles; exits 1 on any finding, so the count stays at zero.
#   [ALL=1] [JOBS=N] scripts/lint.sh [BUILD_DIR [BASE]]
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
base=${2:-$(git merge-base HEAD main 2>/dev/null || echo HEAD)}
tidy=clang-tidy-19
command -v $tidy >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends clang-tidy-19 >/dev/null
}
if [ "${ALL:-0}" = 1 ]; then
  files=$(git ls-files -- '*.cpp')
else
  files=$(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp')
fi
# Only what this build compiles: without its flags clang-tidy guesses and reports its guesses.
# (The benchmarks need OSTRA_BENCH=ON; the fuzz targets are a clang project of their own.)
known=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
root=$(pwd)
files=$(for f in $files; do echo "$known" | grep -Fxq "$root/$f" && echo "$f"; done || true)
[ -n "$files" ] || { echo "lint: no changed sources"; exit 0; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# g++-only warning options in the compile commands are not clang's business, nor is the
# deprecation clang 19 reports inside libstdc++ 12's own <algorithm>.
echo "$files" | xargs -P "${JOBS:-4}" -n 1 $tidy -p "$build" --quiet \
  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-deprecated-declarations \
  >"$out" 2>/dev/null || true
cat "$out"
# A header's finding comes once from every source that includes it: count it once.
n=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' "$out" | sort -u | wc -l)
echo "lint: $n findings in $(echo "$files" | wc -l) sources"
[ "$n" -eq 0 ]
