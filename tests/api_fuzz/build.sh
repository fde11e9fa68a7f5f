#!/bin/sh
# Builds the server's entry-point fuzzer (clang, libFuzzer, ASan, UBSan) from the fuzz
# project tests/fuzz/clang, which `make test` builds as well.
#   tests/api_fuzz/build.sh [OUT]   then see README.md
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-/tmp/api_fuzz}
"$root/scripts/fuzz-build.sh" "${FUZZ_BUILD:-/tmp/ostra-fuzz-build}" "$(nproc)" api_http_fuzz
cp "${FUZZ_BUILD:-/tmp/ostra-fuzz-build}/api_http_fuzz" "$out"
echo "built $out"
