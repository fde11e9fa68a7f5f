#!/bin/bash
# Builds the lexer/parser fuzzer with clang's libFuzzer and AddressSanitizer (not part of the
# normal build). clang 14 cannot compile libstdc++ 12's <expected>; shim/ stands in for it.
#   tests/template/fuzz/build.sh [OUT]   then   OUT -max_total_time=300 CORPUS_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-/tmp/template_fuzz}
clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -isystem "$root/tests/template/fuzz/shim" -I "$root" \
  "$root/tests/template/fuzz/template_fuzz.cpp" "$root"/internal/template/*.cpp "$root"/internal/template/printf/*.cpp "$root"/internal/value/*.cpp "$root"/internal/strconv/*.cpp \
  -lpthread -o "$out"
echo "built $out"
