// libFuzzer target: wherever the direct decoder answers, the node tree decoder (which follows
// the Go library's decoder step by step) must decode too, to the same value.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto direct = ostra::yaml::detail::DecodeDirect(in);
    if (!direct) return 0;
    auto tree = ostra::yaml::detail::DecodeTree(in);
    if (!tree) {
        fprintf(stderr, "direct decoded what the tree refuses: %s\n",
                tree.error().message().c_str());
        __builtin_trap();
    }
    // NaN equals nothing: compare the encoded forms where deep equality says no.
    if (!ostra::value::DeepEqual(*direct, *tree)) {
        auto a = ostra::yaml::Encode(*direct), b = ostra::yaml::Encode(*tree);
        if (!a || !b || *a != *b) __builtin_trap();
    }
    return 0;
}
