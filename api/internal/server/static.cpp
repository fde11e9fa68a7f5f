/*
 * Maps a request path to a file or directory below the root and fills the response with the file,
 * a listing, a redirect or an error. Serve cleans the path, looks it up with stat and settles the
 * trailing slash by redirect before it opens a file. The helpers above it write straight into the
 * response, so a caller returns as soon as one has answered. A conditional request is checked
 * after the file is open, from the time of the opened file itself. No state is shared between
 * requests except the constant type table.
 */
#include "api/internal/server/static.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "api/internal/data/paths.hpp"
#include "api/internal/server/loop.hpp"
#include "internal/base/path.hpp"

namespace central::server {
namespace {

// The extension decides first, and the content is read only when the extension is absent or not in
// the table. The descriptor must be open for reading.
std::string contentTypeFor(const std::string& name, int fd) {
    static const std::map<std::string, std::string> types = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".map", "application/json"},
    };
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    // The dot must come after the last slash, or it belongs to a directory: "/v1.2/README" has no
    // extension and is sniffed, while "/v1.2/A.PNG" gives ".png" once lowered.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (auto it = types.find(ext); it != types.end()) return it->second;
    }
    // Sniff the first bytes: markup, text, or opaque data.
    char buf[512];
    // pread leaves the file offset where it was, so sniffing does not cut the start off the body
    // sent later. An empty or unreadable file counts as plain text.
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return "text/plain; charset=utf-8";
    std::string_view head(buf, static_cast<size_t>(n));
    size_t i = head.find_first_not_of(" \t\r\n\f");
    if (i != std::string_view::npos) {
        // Fifteen characters cover the longest prefix tested below, "<!doctype html", which has
        // fourteen.
        std::string lower(head.substr(i, 15));
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.starts_with("<!doctype html") || lower.starts_with("<html") ||
            lower.starts_with("<head") || lower.starts_with("<body"))
            return "text/html; charset=utf-8";
        if (lower.starts_with("%pdf-")) return "application/pdf";
        if (lower.starts_with("<?xml")) return "text/xml; charset=utf-8";
    }
    // One control byte outside tab, newline, carriage return, form feed and escape makes the file
    // opaque. Bytes from 0x80 up pass, so UTF-8 text stays text.
    for (unsigned char c : head)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
            return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

void notFound(Response& res) { Error(res, "404 page not found", 404); }

// Answers a failed look-up. A path that cannot name a file (too long, a link loop, an impossible
// byte) is simply not there: only the server's own trouble is a 500.
void fromErrno(Response& res, int err) {
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP || err == EINVAL)
        return notFound(res);
    if (err == EACCES || err == EPERM) return Error(res, "403 Forbidden", 403);
    Error(res, "500 Internal Server Error", 500);
}

// The target is relative, so the client resolves it against the URL it asked for, and the query
// string is carried over.
void localRedirect(const Request& req, Response& res, const std::string& to) {
    std::string location = to;
    if (req.hasQuery) location += "?" + req.rawQuery;
    res.status = 301;
    res.Set("Location", location);
}

// Works in a single pass over the input, so the ampersands it writes are not escaped a second
// time. Both quote characters are covered too, which lets the result stand inside an attribute.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Sets Last-Modified in either case and returns true when the response is finished as a 304. The
// caller must then return without adding a body.
bool notModified(const Request& req, Response& res, time_t mtime) {
    res.Set("Last-Modified", HTTPDate(mtime));
    auto ims = req.msg.find(http::field::if_modified_since);
    time_t since = 0;
    // Equal times count as unchanged: with mtime 1000, a date of 1000 gives 304 and 999 gives the
    // full answer. A missing or unparsable header also gives the full answer.
    if (ims != req.msg.end() && ParseHTTPDate(ims->value(), since) && mtime <= since) {
        res.status = 304;
        res.headers.erase("Content-Type");
        res.headers.erase("Content-Length");
        return true;
    }
    return false;
}

void listDirectory(const Request& req, Response& res, const std::string& dir, time_t mtime) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fromErrno(res, errno);
    std::vector<std::string> names;
    while (auto* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows links, so a link to a directory gets the slash as well. An entry whose stat
        // fails, such as a dangling link, is still listed under its plain name.
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += '/';
        names.push_back(name);
    }
    ::closedir(d);
    // The slash is already part of the name here and takes part in the order: "a.b" sorts before
    // the directory "a/", because '.' is below '/'.
    std::sort(names.begin(), names.end());
    if (notModified(req, res, mtime)) return;
    res.Set("Content-Type", "text/html; charset=utf-8");
    res.body = "<pre>\n";
    for (auto& n : names)
        res.body += "<a href=\"" + EscapePath(n) + "\">" + htmlEscape(n) + "</a>\n";
    res.body += "</pre>\n";
}

}  // namespace

void StaticFiles::Serve(const Request& req, Response& res) const {
    // After this the path has at least its leading slash, which the back() calls below depend on.
    // The uncleaned form is kept because CleanPath drops the trailing slash that they test.
    std::string urlPath = req.path.empty() || req.path[0] != '/' ? "/" + req.path : req.path;
    std::string name = ostra::base::CleanPath(urlPath);
    // "/docs/index.html" is sent to "./", which the client resolves to "/docs/", so the page has
    // one URL.
    if (name.ends_with("/index.html")) return localRedirect(req, res, "./");
    // c_str() ends at the first zero byte, so without this check stat and open would see a shorter
    // name than the one requested.
    if (name.find('\0') != std::string::npos) return fromErrno(res, EINVAL);
    std::string full = data::JoinPath(root_, name);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return fromErrno(res, errno);
    if (S_ISDIR(st.st_mode)) {
        // "/docs" redirects to "docs/", which resolves to "/docs/". Without the slash, relative
        // links in the index or listing would resolve against the parent directory.
        if (urlPath.back() != '/') {
            auto slash = urlPath.find_last_of('/', urlPath.size() - 1);
            return localRedirect(req, res, urlPath.substr(slash + 1) + "/");
        }
        std::string index = full + "/index.html";
        struct stat ist {};
        if (::stat(index.c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode)) {
            full = index;
            st = ist;
        } else {
            return listDirectory(req, res, full, st.st_mtime);
        }
    } else if (urlPath.back() == '/') {
        // The reverse case: a file asked for as "/a.txt/" redirects to "../a.txt", which resolves
        // to "/a.txt".
        auto trimmed = urlPath.substr(0, urlPath.size() - 1);
        return localRedirect(req, res, "../" + trimmed.substr(trimmed.rfind('/') + 1));
    }
    // Opened without blocking and served only as a regular file: a FIFO or a link to a
    // device in the tree must not hold an I/O thread or stream for ever.
    boost::beast::file f;
    f.native_handle(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (f.native_handle() < 0) return fromErrno(res, errno);
    // The path may name something else since the first stat, so type and time are taken again from
    // the open descriptor.
    if (::fstat(f.native_handle(), &st) != 0) return fromErrno(res, errno);
    if (!S_ISREG(st.st_mode)) return notFound(res);
    boost::beast::error_code ec;
    http::file_body::value_type body;
    body.reset(std::move(f), ec);
    if (ec) return fromErrno(res, ec.value());
    if (notModified(req, res, st.st_mtime)) return;
    // Must precede the move below, since the descriptor is read through body. From then on the
    // response owns the file; on the earlier returns it is closed by its destructor.
    res.Set("Content-Type", contentTypeFor(full, body.file().native_handle()));
    res.file = std::move(body);
}

}  // namespace central::server
