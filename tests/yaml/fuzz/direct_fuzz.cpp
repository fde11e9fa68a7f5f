// libFuzzer target: wherever the line decoder or the direct decoder answers, the node tree
// decoder (which follows the Go library's decoder step by step) must decode too, to the same
// value.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

void check(const std::optional<ostra::value::Value>& fast, std::string_view in, const char* who) {
    if (!fast) return;
    auto tree = ostra::yaml::detail::DecodeTree(in);
    if (!tree) {
        fprintf(stderr, "%s decoded what the tree refuses: %s\n", who,
                tree.error().message().c_str());
        __builtin_trap();
    }
    // NaN equals nothing: compare the encoded forms where deep equality says no.
    if (!ostra::value::DeepEqual(*fast, *tree)) {
        auto a = ostra::yaml::Encode(*fast), b = ostra::yaml::Encode(*tree);
        if (!a || !b || *a != *b) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    check(ostra::yaml::detail::DecodeBlock(in), in, "the line decoder");
    check(ostra::yaml::detail::DecodeDirect(in), in, "the direct decoder");
    return 0;
}
