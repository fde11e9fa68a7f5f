// urlParse and urlJoin: Go's URL parsing and serialising rules (escaping per component,
// authority and port checks, opaque URLs) and their error texts.
#include <optional>
#include <string>
#include <string_view>

#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

// Names the URL part a string belongs to. It picks the bytes shouldEscape leaves alone and the
// extra checks unescape makes.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a character that isHex accepts, since any other would fall through to the upper-case
// branch.
uint8_t unhex(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);
}

// Tells whether c has to be written as %XX in the given part. Letters and digits don't; bytes that
// no rule below lets through do, which covers space, '%' and 0x80 upwards in each mode.
bool shouldEscape(unsigned char c, Mode mode) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
    if (mode == Mode::Host || mode == Mode::Zone) {
        switch (c) {
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case ':':
            case '[':
            case ']':
            case '<':
            case '>':
            case '"': return false;
            default: break;
        }
    }
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~': return false;
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
            switch (mode) {
                case Mode::Path: return c == '?';
                case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
                case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Mode::QueryComponent: return true;
                case Mode::Fragment: return false;
                default: break;
            }
            break;
        default: break;
    }
    if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
    return true;
}

// Works in two passes: the first checks the escapes and fails on a bad one, the second decodes
// without checks and relies on that.
Result<std::string> unescape(std::string_view s, Mode mode) {
    size_t n = 0;
    bool hasPlus = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '%') {
            ++n;
            // Both digits must be present, so a "%4" at the end of s fails, and substr(i, 3)
            // quotes as much of it as there is.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                return fail("invalid URL escape " + Quote(s.substr(i, 3)));
            }
            // A host may escape only bytes from 0x80 up, plus "%25". A first digit below 8 means
            // ASCII, so "%C3" passes and "%41" fails.
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
                return fail("invalid URL escape " + Quote(s.substr(i, 3)));
            }
            if (mode == Mode::Zone) {
                // A zone may also escape a space and the bytes a host can hold as they are: "%41"
                // ('A') passes, "%2F" ('/') fails.
                uint8_t v = uint8_t(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
                if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) {
                    return fail("invalid URL escape " + Quote(s.substr(i, 3)));
                }
            }
            i += 3;
        } else if (c == '+') {
            hasPlus = mode == Mode::QueryComponent;
            ++i;
        } else {
            if ((mode == Mode::Host || mode == Mode::Zone) && uint8_t(c) < 0x80 &&
                shouldEscape(uint8_t(c), mode)) {
                return fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
            }
            ++i;
        }
    }
    if (n == 0 && !hasPlus) return std::string(s);
    std::string t;
    t.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            t += char(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            t += mode == Mode::QueryComponent ? ' ' : '+';
        } else {
            t += s[i];
        }
    }
    return t;
}

std::string escape(std::string_view s, Mode mode) {
    static constexpr char upper[] = "0123456789ABCDEF";
    std::string t;
    t.reserve(s.size());
    for (char ch : s) {
        unsigned char c = uint8_t(ch);
        if (c == ' ' && mode == Mode::QueryComponent) {
            t += '+';
        } else if (shouldEscape(c, mode)) {
            t += '%';
            t += upper[c >> 4];
            t += upper[c & 15];
        } else {
            t += ch;
        }
    }
    return t;
}

// Tells whether s can be written out unchanged as an encoded part. '%' passes without a look at
// its digits, because the callers run unescape next and drop s if that fails.
bool validEncoded(std::string_view s, Mode mode) {
    for (char ch : s) {
        switch (ch) {
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case ':':
            case '@':
            case '[':
            case ']':
            case '%': continue;
            default:
                if (shouldEscape(uint8_t(ch), mode)) return false;
        }
    }
    return true;
}

// "" and ":80" pass, and so does ":" alone; "80" fails for want of the colon.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char b : port.substr(1)) {
        if (b < '0' || b > '9') return false;
    }
    return true;
}

// Checks the text while it is still encoded. '%' passes because unescape checks its digits later,
// and '@' because parseAuthority splits at the last one and leaves earlier ones in here.
bool validUserinfo(std::string_view s) {
    for (char ch : s) {
        unsigned char r = uint8_t(ch);
        if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) continue;
        if (std::string_view("-._:~!$&'()*+,;=%@").find(char(r)) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

struct User {
    std::string username, password;
    // Tells "u:", an empty password that is written back with its colon, from "u", which has none.
    bool passwordSet = false;
    std::string String() const {
        std::string s = escape(username, Mode::UserPassword);
        if (passwordSet) s += ":" + escape(password, Mode::UserPassword);
        return s;
    }
};

// Holds a URL in parts. path and fragment are decoded; parsing sets rawPath and rawFragment only
// when escaping the decoded value would not give back the source spelling. rawQuery and opaque
// stay as written. omitHost remembers the form "scheme:/path", and forceQuery a lone '?' at the
// end.
struct Url {
    std::string scheme, opaque, host, path, rawPath, rawQuery, fragment, rawFragment;
    std::optional<User> user;
    bool omitHost = false, forceQuery = false;

    // Prefers the source spelling while it still decodes to path. "/a%2Fb" has the path "/a/b",
    // which escape would write as "/a/b", losing the encoded slash. A rawPath that no longer
    // matches path is ignored.
    std::string escapedPath() const {
        if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
            auto p = unescape(rawPath, Mode::Path);
            if (p && *p == path) return rawPath;
        }
        // escape would turn '*' into "%2A".
        if (path == "*") return "*";
        return escape(path, Mode::Path);
    }
    std::string escapedFragment() const {
        if (!rawFragment.empty() && validEncoded(rawFragment, Mode::Fragment)) {
            auto f = unescape(rawFragment, Mode::Fragment);
            if (f && *f == fragment) return rawFragment;
        }
        return escape(fragment, Mode::Fragment);
    }
    // Drops the port, then the brackets: "[::1]:80" becomes "[::1]" and then "::1". In a bare
    // "[::1]" the last colon starts ":1]", which is no valid port, so nothing is cut there.
    std::string hostname() const {
        std::string_view h = host;
        size_t colon = h.rfind(':');
        if (colon != std::string_view::npos && validOptionalPort(h.substr(colon)))
            h = h.substr(0, colon);
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
        return std::string(h);
    }
    std::string String() const {
        std::string buf;
        if (!scheme.empty()) buf += scheme + ":";
        // When opaque is set, user, host and path are left out; query and fragment still follow.
        if (!opaque.empty()) {
            buf += opaque;
        } else {
            if (!scheme.empty() || !host.empty() || user) {
                if (!(omitHost && host.empty() && !user)) {
                    if (!host.empty() || !path.empty() || user) buf += "//";
                    if (user) buf += user->String() + "@";
                    if (!host.empty()) buf += escape(host, Mode::Host);
                }
            }
            std::string p = escapedPath();
            // Host "h" and path "a" would otherwise run together as "//ha".
            if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
            // With nothing in front, a colon in the first segment would read as the end of a
            // scheme, so "a:b" is written "./a:b".
            if (buf.empty()) {
                std::string_view seg = std::string_view(p).substr(0, p.find('/'));
                if (seg.find(':') != std::string_view::npos) buf += "./";
            }
            buf += p;
        }
        if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
        if (!fragment.empty()) buf += "#" + escapedFragment();
        return buf;
    }
};

Result<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        size_t i = host.rfind(']');
        if (i == std::string_view::npos) return fail("missing ']' in host");
        std::string_view colonPort = host.substr(i + 1);
        if (!validOptionalPort(colonPort))
            return fail("invalid port " + Quote(colonPort) + " after host");
        // A zone is decoded by its own rules, so the host is cut in three: "[fe80::1%25en0]:80"
        // gives "[fe80::1", "%en0" and "]:80".
        size_t zone = host.substr(0, i).find("%25");
        if (zone != std::string_view::npos) {
            std::string h1 = OSTRA_TRY(unescape(host.substr(0, zone), Mode::Host));
            std::string h2 = OSTRA_TRY(unescape(host.substr(zone, i - zone), Mode::Zone));
            std::string h3 = OSTRA_TRY(unescape(host.substr(i), Mode::Host));
            return h1 + h2 + h3;
        }
    } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
        // Outside brackets the last colon starts the port: "h:80" passes, "h:x" fails. The port
        // stays part of the returned host.
        std::string_view colonPort = host.substr(i);
        if (!validOptionalPort(colonPort))
            return fail("invalid port " + Quote(colonPort) + " after host");
    }
    return unescape(host, Mode::Host);
}

Result<void> parseAuthority(std::string_view authority, Url& url) {
    // The last '@' ends the userinfo. The host is parsed first, so its error is the one reported
    // when both are bad.
    size_t i = authority.rfind('@');
    url.host =
        OSTRA_TRY(parseHost(i == std::string_view::npos ? authority : authority.substr(i + 1)));
    if (i == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, i);
    if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
    User u;
    // The first colon splits, so "u:p:q" has the password "p:q". Splitting before decoding keeps a
    // "%3A" in the name from acting as the separator.
    size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) {
        u.username = OSTRA_TRY(unescape(userinfo, Mode::UserPassword));
    } else {
        u.username = OSTRA_TRY(unescape(userinfo.substr(0, colon), Mode::UserPassword));
        u.password = OSTRA_TRY(unescape(userinfo.substr(colon + 1), Mode::UserPassword));
        u.passwordSet = true;
    }
    url.user = std::move(u);
    return {};
}

// Cuts off scheme, query and authority in that order, with rest holding what remains as the path.
// The caller has already removed the fragment.
Result<Url> parseNoFragment(std::string_view raw) {
    for (char c : raw) {
        if (uint8_t(c) < ' ' || c == 0x7f) return fail("net/url: invalid control character in URL");
    }
    Url url;
    if (raw == "*") {
        url.path = "*";
        return url;
    }
    std::string_view rest = raw;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        // A scheme must begin with a letter; these characters count only after the first place.
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            url.scheme = std::string(raw.substr(0, i));
            rest = raw.substr(i + 1);
        }
        break;
    }
    for (char& c : url.scheme) {
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    size_t q = rest.find('?');
    if (!rest.empty() && rest.back() == '?' && q == rest.size() - 1) {
        url.forceQuery = true;
        rest.remove_suffix(1);
    } else if (q != std::string_view::npos) {
        url.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.empty() || rest[0] != '/') {
        // "mailto:a@b" ends here with opaque "a@b", which is not decoded.
        if (!url.scheme.empty()) {
            url.opaque = std::string(rest);
            return url;
        }
        // Catches text such as "1a:b", where the part before the colon is no valid scheme.
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos)
            return fail("first path segment in URL cannot contain colon");
    }
    if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (size_t i = authority.find('/'); i != std::string_view::npos) {
            rest = authority.substr(i);
            authority = authority.substr(0, i);
        }
        OSTRA_CHECK(parseAuthority(authority, url));
    } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
        url.omitHost = true;
    }
    url.path = OSTRA_TRY(unescape(rest, Mode::Path));
    if (escape(url.path, Mode::Path) != rest) url.rawPath = std::string(rest);
    return url;
}

Result<Url> parseUrl(std::string_view raw) {
    size_t hash = raw.find('#');
    std::string_view u = raw.substr(0, hash);
    auto url = parseNoFragment(u);
    if (!url) return fail("parse " + Quote(u) + ": " + url.error().message());
    // A '#' with nothing after it leaves no trace: "a#" gives the same result as "a".
    if (hash == std::string_view::npos || hash + 1 == raw.size()) return url;
    std::string_view frag = raw.substr(hash + 1);
    auto f = unescape(frag, Mode::Fragment);
    if (!f) return fail("parse " + Quote(raw) + ": " + f.error().message());
    url->fragment = *f;
    if (escape(*f, Mode::Fragment) != frag) url->rawFragment = std::string(frag);
    return url;
}

// The library reads each key as text and panics on anything else.
Result<std::string> dictText(const value::Map* m, const std::string& key) {
    // A null map or an absent key reads as empty text, which makes the urlJoin keys optional; a
    // key that is present but nil fails.
    if (!m) return std::string();
    const Value* v = m->Find(key);
    if (!v) return std::string();
    if (v->IsNil()) return fail("runtime error: invalid memory address or nil pointer dereference");
    if (v->kind() != value::GoKind::String) {
        return fail("unable to parse " + key + " key, must be of type string, but " +
                    std::string(value::KindName(v->kind())) + " found");
    }
    return v->AsString();
}

}  // namespace

void registerUrls(FuncTable& table) {
    using Args = std::span<const Value>;
    Define(table, "urlParse", {value::types::String}, [](Args a) -> Result<Value> {
        auto url = parseUrl(a[0].AsString());
        if (!url) return fail("unable to parse url: " + url.error().message());
        std::map<std::string, Value, std::less<>> m;
        m["scheme"] = Value::String(url->scheme);
        m["host"] = Value::String(url->host);
        m["hostname"] = Value::String(url->hostname());
        m["path"] = Value::String(url->path);
        m["query"] = Value::String(url->rawQuery);
        m["opaque"] = Value::String(url->opaque);
        m["fragment"] = Value::String(url->fragment);
        // This is the escaped form, so a ':' or '@' inside the password stays distinct from the
        // separators and urlJoin can split it again.
        m["userinfo"] = Value::String(url->user ? url->user->String() : "");
        return Value::MakeMap(std::move(m), value::types::MapStringAny);
    });
    Define(table, "urlJoin", {value::types::MapStringAny}, [](Args a) -> Result<Value> {
        const value::Map* d = a[0].AsMap();
        // rawPath stays empty, so the path is taken as decoded text: "/a b" is written "/a%20b",
        // and a '%' in it becomes "%25".
        Url url;
        url.scheme = OSTRA_TRY(dictText(d, "scheme"));
        url.host = OSTRA_TRY(dictText(d, "host"));
        url.path = OSTRA_TRY(dictText(d, "path"));
        url.rawQuery = OSTRA_TRY(dictText(d, "query"));
        url.opaque = OSTRA_TRY(dictText(d, "opaque"));
        url.fragment = OSTRA_TRY(dictText(d, "fragment"));
        std::string userinfo = OSTRA_TRY(dictText(d, "userinfo"));
        if (!userinfo.empty()) {
            // Parsing a made-up URL applies the usual userinfo split, checks and decoding. Only
            // its user is kept, so "proto" and "host" don't reach the result.
            auto temp = parseUrl("proto://" + userinfo + "@host");
            if (!temp) return fail("unable to parse userinfo in dict: " + temp.error().message());
            url.user = temp->user;
        }
        return Value::String(url.String());
    });
}

}  // namespace ostra::tmpl::funcs
