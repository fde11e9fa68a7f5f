// uuidv4: random version-4 UUIDs in the canonical lower-case form.
#include <cstdint>
#include <string>

#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/random.hpp"

namespace ostra::tmpl::funcs {

void registerUuid(FuncTable& table) {
    Define(table, "uuidv4", {}, [](std::span<const Value>) -> Result<Value> {
        uint8_t u[16];
        RandomFill(u, sizeof u);
        // The top four bits become the version: 0xAB gives 0x0B | 0x40 = 0x4B, so the third group
        // starts with '4'.
        u[6] = uint8_t((u[6] & 0x0f) | 0x40);
        // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
        u[8] = uint8_t((u[8] & 0x3f) | 0x80);
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
            out += hex[u[i] >> 4];
            out += hex[u[i] & 15];
        }
        return Value::String(std::move(out));
    });
}

}  // namespace ostra::tmpl::funcs
