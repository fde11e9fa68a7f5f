#include "api/internal/handlers/download.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "api/internal/base/file.hpp"
#include "api/internal/server/http.hpp"
#include "internal/base/env.hpp"
#include "internal/base/text.hpp"

namespace central::handlers {
namespace {

using ostra::base::Layout;
using ostra::base::ReplaceControls;
using ostra::base::SizeText;

struct Easy {
    CURL* h = curl_easy_init();
    char err[CURL_ERROR_SIZE] = {};
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// What a peer said, made fit for a log line and an error shown to a person: bounded, and without
// control characters.
std::string peerText(std::string_view text) {
    return ReplaceControls(text.substr(0, 200), Layout::Replace);
}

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

// The last response head's status line ("404 Not Found"), kept by the header callback.
struct Head {
    std::string statusLine;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
            rest.remove_suffix(1);
        static_cast<Head*>(user)->statusLine = peerText(rest);
    }
    return size * n;
}

void common(Easy& e, const std::string& url, const TransferLimits& limits, Head& head) {
    static const std::string noProxy = noProxyList();
    curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.err);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    // A redirect to ftp:, file: or anything else is refused like a first request to it.
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e.h, CURLOPT_USERAGENT, "ostra-cloud-central/1.0.0");
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, limits.connectTimeout);
    // No overall limit (the initramfs is large), but a peer that trickles is given up on
    // rather than holding a worker for ever.
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimit);
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTime);
    curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &head);
}

std::string transportError(const char* verb, const std::string& url, Easy& e, CURLcode code) {
    return std::string(verb) + " \"" + url +
           "\": " + peerText(e.err[0] ? e.err : curl_easy_strerror(code));
}

// The answer's "code reason": the peer's reason phrase when its line carries the code curl saw,
// else the standard one (HTTP/2 has no reason phrase).
std::string statusOf(const Head& head, long code) {
    const std::string& line = head.statusLine;
    std::string number = std::to_string(code);
    if (line.size() > number.size() && line.starts_with(number) && line[number.size()] == ' ')
        return line;
    return number + " " + std::string(server::StatusText(static_cast<unsigned>(code)));
}

long responseCode(Easy& e) {
    long code = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

struct Sink {
    Easy* easy;
    const std::string* target;
    uint64_t limit;
    std::optional<file::PendingFile> file;
    uint64_t size = 0;
    std::optional<Error> error;  // why the transfer was stopped from here
    bool badStatus = false;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto& s = *static_cast<Sink*>(user);
    size_t len = size * n;
    if (!s.file) {
        if (responseCode(*s.easy) != 200) {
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
    // A body without a length is counted here; a declared one curl refuses up front.
    if (len > s.limit - s.size) {
        s.tooLarge = true;
        return 0;
    }
    if (auto st = s.file->Write(std::string_view(data, len)); !st) {
        s.error = st.error();
        return 0;
    }
    s.size += len;
    return len;
}

struct Collected {
    std::string body;
    size_t limit;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto& c = *static_cast<Collected*>(user);
    size_t len = size * n;
    if (len > c.limit - c.body.size()) {
        c.tooLarge = true;
        return 0;
    }
    c.body.append(data, len);
    return len;
}

}  // namespace

TransferLimits TransferLimits::FromEnvironment() {
    TransferLimits l;
    l.connectTimeout = ostra::base::EnvPositive("OSTRA_DOWNLOAD_CONNECT_TIMEOUT", l.connectTimeout);
    l.lowSpeedLimit = ostra::base::EnvPositive("OSTRA_DOWNLOAD_LOW_SPEED_LIMIT", l.lowSpeedLimit);
    l.lowSpeedTime = ostra::base::EnvPositive("OSTRA_DOWNLOAD_LOW_SPEED_TIME", l.lowSpeedTime);
    return l;
}

void InitTransfers() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Result<void> downloadFile(const std::string& url, const std::string& filepath,
                          const TransferLimits& limits) {
    Easy e;
    if (!e.h) return fail("Get \"" + url + "\": cannot create transfer");
    Head head;
    common(e, url, limits, head);
    Sink sink{&e, &filepath, limits.maxFileSize, std::nullopt, 0, std::nullopt};
    curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxFileSize));
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(e.h);
    long code = responseCode(e);
    // A refusal is reported as such, even one announcing a body too large to take.
    bool answered = sink.badStatus || rc == CURLE_OK || rc == CURLE_FILESIZE_EXCEEDED;
    if (answered && code != 200) return fail("bad status: " + statusOf(head, code));
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return fail("Get \"" + url + "\": answer larger than " + SizeText(limits.maxFileSize));
    if (sink.error) return std::unexpected(*sink.error);
    if (rc != CURLE_OK) return fail(transportError("Get", url, e, rc));
    // An empty answer is no boot file: the one already there stays.
    if (sink.size == 0) return fail("Get \"" + url + "\": empty body");
    return sink.file->Commit();
}

Result<std::string> postText(const std::string& url, const std::string& contentType,
                             const std::string& body, size_t maxBytes,
                             const TransferLimits& limits) {
    Easy e;
    if (!e.h) return fail("Post \"" + url + "\": cannot create transfer");
    Head head;
    common(e, url, limits, head);
    std::string header = "Content-Type: " + contentType;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Redirects keep the method only for 307/308, as the platform's client does.
    curl_easy_setopt(e.h, CURLOPT_POSTREDIR, 0L);
    Collected out{std::string(), maxBytes};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(e.h);
    long code = responseCode(e);
    // A refusal's body (an error page) is no answer to decode: its status is the news.
    bool answered = rc == CURLE_OK || out.tooLarge;
    if (answered && (code < 200 || code > 299)) return fail("bad status: " + statusOf(head, code));
    if (out.tooLarge) return fail("Post \"" + url + "\": answer larger than " + SizeText(maxBytes));
    if (rc != CURLE_OK) return fail(transportError("Post", url, e, rc));
    return std::move(out.body);
}

}  // namespace central::handlers
