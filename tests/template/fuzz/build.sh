#!/bin/sh
# Builds the lexer/parser fuzzer (clang, libFuzzer, ASan, UBSan) from the fuzz project
# tests/fuzz/clang, which `make test` builds as well.
#   tests/template/fuzz/build.sh [OUT]   then   OUT -max_total_time=300 CORPUS_DIR
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-/tmp/template_fuzz}
"$root/scripts/fuzz-build.sh" "${FUZZ_BUILD:-/tmp/ostra-fuzz-build}" "$(nproc)" template_fuzz
cp "${FUZZ_BUILD:-/tmp/ostra-fuzz-build}/template_fuzz" "$out"
echo "built $out"
