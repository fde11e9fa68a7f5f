// Slash-separated path functions; the os variants are the same on this platform.
#include <string>
#include <string_view>

#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

// Lexical cleaning: collapse slashes, drop "." elements, resolve ".." against what
// precedes it; "" becomes ".".
std::string clean(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    size_t n = p.size();
    std::string out;
    out.reserve(n);
    // r is the read position; dotdot is the length of out that a ".." may not cut into.
    size_t r = 0, dotdot = 0;
    if (rooted) {
        out += '/';
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        // A dot at the very end of the path is caught here, so the next branch can read p[r + 1]
        // without running past the end.
        if (p[r] == '/' || (p[r] == '.' && (r + 1 == n || p[r + 1] == '/'))) {
            ++r;  // an empty element or "."
        } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                // Cuts the last element together with its slash: "a/b" followed by ".." becomes
                // "a".
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                // A relative path with nothing left to remove keeps its "..", and dotdot moves
                // past it so a later ".." cannot cancel it: "../../a" stays unchanged. In a rooted
                // path the ".." is dropped, making "/.." into "/".
                if (!out.empty()) out += '/';
                out += "..";
                dotdot = out.size();
            }
        } else {
            // The slash goes in front of an element, not after it, so no trailing slash is left
            // over.
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
            for (; r < n && p[r] != '/'; ++r) out += p[r];
        }
    }
    // Everything cancelled out, as in "a/..".
    if (out.empty()) return ".";
    return out;
}

// Last element with trailing slashes ignored: "/a/b/" gives "b". An empty path gives "." and one
// made of slashes alone gives "/".
std::string base(std::string_view p) {
    if (p.empty()) return ".";
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (size_t i = p.rfind('/'); i != std::string_view::npos) p.remove_prefix(i + 1);
    if (p.empty()) return "/";
    return std::string(p);
}

// The cut keeps the slash so that "/a" yields "/"; clean then removes it elsewhere, turning "a/"
// into "a". Without a slash the result is ".".
std::string dir(std::string_view p) {
    size_t i = p.rfind('/');
    return clean(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
}

// Scans back from the end and stops at a slash, so a dot in a directory name does not count:
// "a.tar.gz" gives ".gz", "a.b/c" gives nothing.
std::string ext(std::string_view p) {
    for (size_t i = p.size(); i-- > 0 && p[i] != '/';) {
        if (p[i] == '.') return std::string(p.substr(i));
    }
    return std::string();
}

}  // namespace

void registerPaths(FuncTable& t) {
    using Args = std::span<const Value>;
    const auto* S = types::String;
    // Registers each function twice, once plain and once with the os prefix.
    for (std::string prefix : {"", "os"}) {
        auto name = [&](std::string n) {
            if (prefix.empty()) return n;
            // Capitalises the first letter after the prefix, "isAbs" becoming "osIsAbs". The
            // arithmetic relies on that letter being lowercase ASCII.
            n[0] = static_cast<char>(n[0] - 'a' + 'A');
            return prefix + n;
        };
        Define(t, name("base"), {S},
               [](Args a) -> Result<Value> { return Value::String(base(a[0].AsString())); });
        Define(t, name("dir"), {S},
               [](Args a) -> Result<Value> { return Value::String(dir(a[0].AsString())); });
        Define(t, name("clean"), {S},
               [](Args a) -> Result<Value> { return Value::String(clean(a[0].AsString())); });
        Define(t, name("ext"), {S},
               [](Args a) -> Result<Value> { return Value::String(ext(a[0].AsString())); });
        Define(t, name("isAbs"), {S}, [](Args a) -> Result<Value> {
            return Value::Bool(a[0].AsString().starts_with('/'));
        });
    }
}

}  // namespace ostra::tmpl::funcs
