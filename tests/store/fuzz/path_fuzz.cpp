// libFuzzer target: dot-path parsing, navigation and setting on a small document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/config/manager.hpp"

using ostra::value::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view borrows the fuzzer's bytes and takes its length from size, so empty input and
    // embedded NUL bytes reach the parser unchanged.
    std::string_view path(reinterpret_cast<const char*>(data), size);
    (void)ostra::config::parsePath(path);
    Value doc = Value::MakeMap();
    // Index 0 holds a map and index 1 a scalar.
    Value list = Value::MakeList({Value::MakeMap(), Value::Int(1)});
    doc.AsMap()->entries.emplace("a", list);
    doc.AsMap()->entries.emplace("b", Value::String("text"));
    (void)ostra::config::navigatePath(doc, path);
    (void)ostra::config::setValueAtPath(doc, path, Value::Int(7));
    return 0;
}
