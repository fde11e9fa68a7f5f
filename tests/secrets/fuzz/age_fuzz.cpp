// libFuzzer target: the age header and armor readers, and decryption with a fixed identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/secrets/age.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostra::secrets;
    static const std::vector<Identity> ids = [] {
        std::vector<Identity> v;
        v.push_back(*detail::ParseIdentity(
            "AGE-SECRET-KEY-1QXRVEJH9S4NQU0FPD6V79ESZQ8S6PXH3L8V40EVPTHFH6KNKD4DQ7SKC4P"));
        return v;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)detail::ParseHeader(text);
    (void)detail::Dearmor(text);
    bool noMatch = false;
    (void)detail::Decrypt(text, ids, &noMatch);
    return 0;
}
