/*
 * Fills the standard replies and turns a request target into the handler that must run. Admit and
 * Prepare both reduce an absolute target to its path, percent-decode it and look it up with match,
 * so the gate judges the same route that later runs. Prepare also answers bad and unclean targets
 * itself and lets the middleware stop a request before routing. Plans carry pointers into the
 * route table, so the table must be complete before requests are served and stay in place.
 */
#include <utility>

#include "api/internal/server/http.hpp"
#include "internal/base/path.hpp"

namespace central::server {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must be there: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, an "A".
        if (i + 2 >= in.size()) return false;
        int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // Stepping over the digits decodes only once: "%2541" becomes "%41" and not "A".
        i += 2;
    }
    return true;
}

}  // namespace

void WriteJSON(Response& res, std::string body, unsigned status) {
    res.status = status;
    res.Set("Content-Type", "application/json");
    res.body = std::move(body);
}

void Error(Response& res, std::string_view message, unsigned status) {
    res.status = status;
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.Set("X-Content-Type-Options", "nosniff");
    res.body.assign(message);
    res.body += '\n';
    // The server prefers a file to the body, so one set earlier would go out in place of the
    // message.
    res.file.reset();
}

namespace {

// isClean: rooted, and no empty, "." or ".." element (a trailing slash is allowed).
bool isClean(std::string_view p) {
    if (p.empty() || p[0] != '/') return false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        // rest begins at the element after this slash: "/a//b" fails on "/b", while "/a/.b" passes
        // because ".b" is an ordinary name.
        std::string_view rest = p.substr(i + 1);
        if (rest.starts_with("/")) return false;
        if (rest == "." || rest == ".." || rest.starts_with("./") || rest.starts_with("../"))
            return false;
    }
    return true;
}

}  // namespace

std::string CleanURLPath(std::string_view path) {
    if (isClean(path)) return std::string(path);
    if (path.empty()) return "/";
    std::string p(path);
    if (p[0] != '/') p.insert(p.begin(), '/');
    std::string np = ostra::base::CleanPath(p);
    // Puts the trailing slash back where cleaning took it off; the root already has its own.
    if (p.back() == '/' && np != "/") np += '/';
    return np;
}

std::string EscapePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        // Goes through unsigned char because isalnum is undefined for negative values and the
        // shift must give 0 to 15: byte 0xE9 becomes "%E9".
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) ||
            std::string_view("-_.~$&+,/:;=@").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

void Router::Add(http::verb method, std::string path, Dispatch dispatch, Handler handler,
                 Access access) {
    routes_.push_back(Route{method, std::move(path), dispatch, std::move(handler), access});
}

// The method and path are placeholders; Prepare takes this route directly, without match.
void Router::Fallback(Dispatch dispatch, Handler handler) {
    fallback_ = Route{http::verb::unknown, "/", dispatch, std::move(handler)};
}

namespace {

// The target without the scheme and host of the absolute form.
std::string_view originForm(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        // Looks for the first slash after the host; a target with only a host means the root.
        auto slash = target.find('/', target.find("//") + 2);
        return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target;
}

}  // namespace

const Route* Router::match(http::verb method, std::string_view path) const {
    for (const Route& r : routes_) {
        if (r.method == method && r.path == path) return &r;
    }
    return nullptr;
}

bool Router::Admit(const http::request_header<>& head, std::string_view remote,
                   Response& res) const {
    if (!gate_) return true;
    // Decode the path exactly as Prepare will, so no spelling of a change route slips by;
    // targets Prepare refuses or redirects run no handler and need no gate.
    std::string_view target = originForm(head.target());
    std::string path;
    if (!unescape(target.substr(0, target.find('?')), path) || !isClean(path)) return true;
    const Route* r = match(head.method(), path);
    if (!r || r->access != Access::Change) return true;
    return gate_(head, r->path, remote, res);
}

Plan Router::Prepare(Request& req, Response& res) const {
    std::string_view target = req.msg.target();
    // The server-wide "OPTIONS *" form.
    if (target == "*" && req.msg.method() == http::verb::options) {
        res.status = 200;
        return {};
    }
    target = originForm(target);
    auto q = target.find('?');
    std::string_view rawPath = target.substr(0, q);
    req.hasQuery = q != std::string_view::npos;
    req.rawQuery = req.hasQuery ? std::string(target.substr(q + 1)) : std::string();
    // Refuses broken escapes, paths without a leading slash and targets with nothing before the
    // "?".
    if (!unescape(rawPath, req.path) || (req.path.empty() ? false : req.path[0] != '/') ||
        rawPath.empty()) {
        Error(res, "400 Bad Request", 400);
        res.headers.erase("X-Content-Type-Options");
        return {};
    }
    // Unclean paths are redirected before anything else, CORS layer included.
    if (!isClean(req.path)) {
        std::string clean = CleanURLPath(req.path);
        res.status = 301;
        std::string location = EscapePath(clean);
        // The query goes back as it was sent, since it was never decoded.
        if (req.hasQuery) location += "?" + req.rawQuery;
        res.Set("Location", location);
        return {};
    }
    // A stopped request gets no handler, so the middleware must have filled res.
    if (middleware_ && !middleware_(req, res)) return {};
    if (const Route* r = match(req.msg.method(), req.path)) return Plan{r->dispatch, &r->handler};
    // A known path asked for with another method lands here too.
    return Plan{fallback_.dispatch, &fallback_.handler};
}

std::string_view StatusText(unsigned status) {
    return http::obsolete_reason(static_cast<http::status>(status));
}

}  // namespace central::server
