// libFuzzer target: the ENC[...] value reader and the decryption of what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/secrets/enc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto enc = ostra::secrets::detail::ParseEnc(text);
    if (enc) (void)ostra::secrets::detail::DecryptScalar(*enc, std::string(32, 'k'), "a:b:");
    return 0;
}
