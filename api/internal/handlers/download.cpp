#include "api/internal/handlers/download.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "api/internal/base/file.hpp"
#include "api/internal/server/http.hpp"

namespace central::handlers {
namespace {

struct Easy {
    CURL* h = curl_easy_init();
    char err[CURL_ERROR_SIZE] = {};
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// Loopback addresses never go through a proxy, as with the platform's default client.
std::string noProxyList() {
    std::string list;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            list = v;
            break;
        }
    }
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.1,::1";
}

void common(Easy& e, const std::string& url) {
    static const std::string noProxy = noProxyList();
    curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.err);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e.h, CURLOPT_USERAGENT, "ostra-cloud-central/1.0.0");
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 30L);
    // No overall limit (the kernel is large), but a peer that stops sending for two
    // minutes is given up on rather than holding a worker forever.
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 64L * 1024);
}

std::string transportError(const char* verb, const std::string& url, Easy& e, CURLcode code) {
    std::string why = e.err[0] ? e.err : curl_easy_strerror(code);
    return std::string(verb) + " \"" + url + "\": " + why;
}

// statusLine keeps "code reason" of the last response head.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
        *static_cast<std::string*>(user) = std::string(rest);
    }
    return size * n;
}

std::string statusText(const std::string& line, long code) {
    if (line.find(' ') != std::string::npos) return line;
    return std::to_string(code) + " " + std::string(server::StatusText(static_cast<unsigned>(code)));
}

struct Sink {
    Easy* easy;
    const std::string* target;
    std::optional<file::PendingFile> file;
    std::optional<Error> error;  // why the transfer was stopped from here
    bool badStatus = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto& s = *static_cast<Sink*>(user);
    if (!s.file) {
        long code = 0;
        curl_easy_getinfo(s.easy->h, CURLINFO_RESPONSE_CODE, &code);
        if (code != 200) {
            s.badStatus = true;
            return 0;
        }
        auto f = file::PendingFile::Create(*s.target, 0666);
        if (!f) {
            s.error = f.error();
            return 0;
        }
        s.file.emplace(std::move(*f));
    }
    if (auto st = s.file->Write(std::string_view(data, size * n)); !st) {
        s.error = st.error();
        return 0;
    }
    return size * n;
}

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto& p = *static_cast<std::pair<std::string, size_t>*>(user);
    size_t len = size * n;
    if (p.first.size() < p.second) p.first.append(data, std::min(len, p.second - p.first.size()));
    return len;
}

}  // namespace

void InitTransfers() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Status downloadFile(const std::string& url, const std::string& filepath) {
    Easy e;
    if (!e.h) return fail("Get \"" + url + "\": cannot create transfer");
    common(e, url);
    std::string status;
    Sink sink{&e, &filepath, std::nullopt, std::nullopt};
    curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &status);
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(e.h);
    long code = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
    if (sink.badStatus || (rc == CURLE_OK && code != 200)) return fail("bad status: " + statusText(status, code));
    if (sink.error) return std::unexpected(*sink.error);
    if (rc != CURLE_OK) return fail(transportError("Get", url, e, rc));
    if (!sink.file) {  // an empty 200 answer is still a file
        auto f = file::PendingFile::Create(filepath, 0666);
        if (!f) return std::unexpected(f.error());
        sink.file.emplace(std::move(*f));
    }
    return sink.file->Commit();
}

Result<std::string> postText(const std::string& url, const std::string& contentType, const std::string& body,
                             size_t maxBytes) {
    Easy e;
    if (!e.h) return fail("Post \"" + url + "\": cannot create transfer");
    common(e, url);
    std::string header = "Content-Type: " + contentType;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, header.c_str()),
                                                               curl_slist_free_all);
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Redirects keep the method only for 307/308, as the platform's client does.
    curl_easy_setopt(e.h, CURLOPT_POSTREDIR, 0L);
    std::pair<std::string, size_t> out{std::string(), maxBytes};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(e.h);
    if (rc != CURLE_OK) return fail(transportError("Post", url, e, rc));
    return std::move(out.first);
}

}  // namespace central::handlers
