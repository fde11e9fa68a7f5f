#!/bin/sh
# Runs clang-tidy (the checks in .clang-tidy) on the C++ sources changed since BASE (default:
# where this branch left main), with the build tree's compile commands.
#   scripts/lint.sh [BUILD_DIR [BASE]]
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
base=${2:-$(git merge-base HEAD main 2>/dev/null || echo HEAD)}
tidy=clang-tidy-19
command -v $tidy >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-tidy-19 >/dev/null
}
files=$(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp')
[ -n "$files" ] || { echo "lint: no changed sources"; exit 0; }
# g++-only warning options in the compile commands are not clang's business.
echo "$files" | xargs -P "${JOBS:-4}" -n 1 $tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option
