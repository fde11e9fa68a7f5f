// The process environment: env and expandenv ($NAME, ${NAME} and the shell's special names).
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

std::string getenv(std::string_view key) {
    // A name with '=' or NUL can never be a variable's name.
    if (key.empty() || key.find('=') != std::string_view::npos ||
        key.find('\0') != std::string_view::npos) {
        return std::string();
    }
    const char* v = std::getenv(std::string(key).c_str());
    return v ? std::string(v) : std::string();
}

bool isSpecial(char c) {
    return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
           (c >= '0' && c <= '9');
}

bool isAlphaNum(char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a '$' and the bytes it takes; an empty name with a width means bad syntax.
std::pair<std::string_view, size_t> shellName(std::string_view s) {
    if (s[0] == '{') {
        if (s.size() > 2 && isSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '}') {
                if (i == 1) return {{}, 2};
                return {s.substr(1, i - 1), i + 1};
            }
        }
        return {{}, 1};
    }
    if (isSpecial(s[0])) return {s.substr(0, 1), 1};
    size_t i = 0;
    while (i < s.size() && isAlphaNum(s[i])) ++i;
    return {s.substr(0, i), i};
}

Result<std::string> expand(std::string_view s) {
    std::string out;
    size_t i = 0;
    bool any = false;
    for (size_t j = 0; j < s.size(); ++j) {
        if (s[j] == '$' && j + 1 < s.size()) {
            any = true;
            out += s.substr(i, j - i);
            auto [name, w] = shellName(s.substr(j + 1));
            if (name.empty() && w > 0) {
                // "${}" and an unclosed "${" are dropped.
            } else if (name.empty()) {
                out += s[j];
            } else {
                out += getenv(name);
                OSTRA_CHECK(checkBytes(out.size()));
            }
            j += w;
            i = j + 1;
        }
    }
    if (!any) return std::string(s);
    out += s.substr(std::min(i, s.size()));
    return out;
}

}  // namespace

void registerEnv(FuncTable& t) {
    using Args = std::span<const Value>;
    Define(t, "env", {types::String},
           [](Args a) -> Result<Value> { return Value::String(getenv(a[0].AsString())); });
    Define(t, "expandenv", {types::String}, [](Args a) -> Result<Value> {
        return Value::String(OSTRA_TRY(expand(a[0].AsString())));
    });
}

}  // namespace ostra::tmpl::funcs
