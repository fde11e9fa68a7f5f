#!/bin/bash
# Builds the server's entry-point fuzzer with clang's libFuzzer, AddressSanitizer and UBSan
# (not part of the normal build). Needs Debian's clang-16 and libclang-rt-16-dev; the macro
# override lets clang use g++ 12's <expected>.
#   tests/api_fuzz/build.sh [OUT]   then see README.md
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-/tmp/api_fuzz}
clang++-16 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined \
  -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DBOOST_BEAST_USE_STD_STRING_VIEW -DBOOST_ASIO_NO_DEPRECATED -I "$root" \
  "$root/tests/api_fuzz/http_fuzz.cpp" "$root"/api/internal/*/*.cpp \
  /usr/lib/x86_64-linux-gnu/libyaml.a -lcurl -lcrypto -lpthread -o "$out"
echo "built $out"
