// libFuzzer target: any input decodes or fails cleanly; whatever decodes also encodes, the
// encoded text reads back, and from then on decoding and encoding change nothing. (The first
// pass may: whole floats print like ints, -0.0 as -0, and read back as ints, as in Go.)
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "internal/yaml/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto v = ostra::yaml::Decode(in);
    if (!v) {
        if (v.error().message().rfind("yaml: ", 0) != 0) __builtin_trap();
        return 0;
    }
    auto out = ostra::yaml::Encode(*v);
    if (!out) {
        // Only aliases can nest deeper than the reader allows.
        if (out.error().message().find("max depth") == std::string::npos) __builtin_trap();
        return 0;
    }
    auto again = ostra::yaml::Decode(*out);
    if (!again) {
        // Keys that print alike (0 and 0.0, 1 and true never: only numbers of different
        // types) come back as duplicates; the Go writer does the same.
        if (again.error().message().find("already defined") != std::string::npos) return 0;
        fprintf(stderr, "encoded text does not read back: %s\n---\n%s---\n",
                again.error().message().c_str(), out->c_str());
        __builtin_trap();
    }
    auto out2 = ostra::yaml::Encode(*again);
    if (!out2) __builtin_trap();
    auto third = ostra::yaml::Decode(*out2);
    if (!third) {
        if (third.error().message().find("already defined") != std::string::npos) return 0;
        __builtin_trap();
    }
    auto out3 = ostra::yaml::Encode(*third);
    if (!out3 || *out3 != *out2) {
        fprintf(stderr, "not a fixed point:\n---\n%s---\n%s---\n", out2->c_str(),
                out3 ? out3->c_str() : "(error)");
        __builtin_trap();
    }
    return 0;
}
