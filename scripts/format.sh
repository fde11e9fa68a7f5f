#!/bin/sh
# Formats, with .clang-format, the C++ lines changed since BASE (default: where this branch
# left main) and in the working tree; the rest of each file is left as it is.
#   scripts/format.sh [BASE]
set -e
cd "$(dirname "$0")/.."
base=${1:-$(git merge-base HEAD main 2>/dev/null || echo HEAD)}
command -v clang-format-diff >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-format >/dev/null
}
git diff -U0 --no-color "$base" -- '*.cpp' '*.hpp' | clang-format-diff -p1 -i
