// ostra-download URL PATH: fetches one file for `ostra cluster nodes boot`.
//
// A program of its own so that libcurl (and the TLS stack behind it) is loaded only by the
// command that downloads, never on the start-up path of every other ostra command.
//
// Protocol with ostra: exit status 0 when PATH holds the complete body of a 200 answer;
// otherwise exit status 1 and the reason as one line on standard output. Standard error is
// left to the terminal: a progress line when it is one, nothing otherwise.
//
// The body is written to an unnamed file in PATH's directory (or, where the file system has
// no unnamed files, an exclusively created temporary name), synced, closed and only then
// given its name, so a cut or killed transfer never leaves a partial file under PATH.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/base/env.hpp"
#include "internal/base/fd.hpp"
#include "internal/base/text.hpp"
#include "internal/error/error.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace {

using ostra::Error;
using ostra::fail;
using ostra::Result;
using ostra::fsutil::PathError;

std::string humanBytes(double n) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) n /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buf;
}

// Reason phrases for answers that carry none (HTTP/2 has no reason phrase).
const char* statusText(long code) {
    switch (code) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// The file the body goes to until it is complete.
class PendingFile {
public:
    explicit PendingFile(std::string target) : target_(std::move(target)) {
        size_t slash = target_.rfind('/');
        dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    }
    ~PendingFile() { discard(); }

    Result<void> open() {
        if (auto made = ostra::fsutil::MkdirAll(dir_, 0755); !made)
            return std::unexpected(ostra::wrap(made.error(), "creating directory"));
        // Unnamed until complete: even a SIGKILL leaves nothing behind.
        fd_.reset(::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_) return {};
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail("creating file: " + PathError("open", target_, errno));
        temp_ = tempName();
        fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
        if (!fd_) {
            int e = errno;
            temp_.clear();
            return fail("creating file: " + PathError("open", target_, e));
        }
        // mkostemp makes 0600; a downloaded file is 0666 before the umask, as any new file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_.get(), 0666 & ~mask);
        return {};
    }

    bool isOpen() const { return static_cast<bool>(fd_); }
    uint64_t size() const { return size_; }

    Result<void> write(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_.get(), data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail("writing file: " + PathError("write", target_, errno));
            }
            data += w, n -= static_cast<size_t>(w), size_ += static_cast<uint64_t>(w);
        }
        // Start writing back what has arrived, so the final fsync waits for little: the disk
        // works while the network does.
        if (size_ - flushed_ >= kWritebackStep) {
            ::sync_file_range(fd_.get(), static_cast<off_t>(flushed_),
                              static_cast<off_t>(size_ - flushed_), SYNC_FILE_RANGE_WRITE);
            flushed_ = size_;
        }
        return {};
    }

    // Synced and closed with every error checked, then named; the directory synced last.
    Result<void> commit() {
        if (::fsync(fd_.get()) != 0)
            return fail("writing file: " + PathError("sync", target_, errno));
        if (temp_.empty()) {
            // Give the unnamed file a unique temporary name, then move it over the target.
            std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
            for (int attempt = 0;; ++attempt) {
                std::string name = randomName();
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                    0) {
                    temp_ = std::move(name);
                    break;
                }
                if (errno != EEXIST || attempt == 100)
                    return fail("writing file: " + PathError("link", target_, errno));
            }
        }
        if (fd_.close() != 0) return fail("writing file: " + PathError("close", target_, errno));
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            return fail("writing file: " + PathError("rename", target_, errno));
        temp_.clear();
        ostra::base::Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
        return {};
    }

    void discard() {
        fd_.reset();
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

private:
    // The template for mkostemp.
    std::string tempName() const { return dir_ + "/." + base_ + ".download-XXXXXX"; }
    // A fresh name of the same form, for linkat (which fails rather than replace).
    std::string randomName() const {
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        unsigned char bytes[8] = {};
        [[maybe_unused]] auto n = ::getrandom(bytes, sizeof bytes, 0);
        std::string name = dir_ + "/." + base_ + ".download-";
        for (unsigned char b : bytes) name += digits[b % 36];
        return name;
    }

    static constexpr uint64_t kWritebackStep = 8u << 20;

    std::string target_, dir_, base_, temp_;
    ostra::base::Fd fd_;
    uint64_t size_ = 0;
    uint64_t flushed_ = 0;  // bytes handed to writeback
};

struct Transfer {
    CURL* curl = nullptr;
    PendingFile file;
    std::string statusLine;  // "404 Not Found" of the last answer's status line
    std::string failure;     // set by a callback that stopped the transfer
    bool progressShown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown;

    explicit Transfer(std::string path) : file(std::move(path)) {}

    std::string status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (!statusLine.empty() && std::strtol(statusLine.c_str(), nullptr, 10) == code &&
            statusLine.find(' ') != std::string::npos)
            return statusLine;
        std::string text = std::to_string(code);
        if (*statusText(code)) text += std::string(" ") + statusText(code);
        return text;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        size_t sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // The peer's words end up on the operator's terminal: no control characters, bounded.
        t->statusLine =
            ostra::base::ReplaceControls(rest.substr(0, 200), ostra::base::Layout::Replace);
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->file.isOpen()) {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code != 200) {
            t->failure = "download failed with status: " + t->status();
            return CURL_WRITEFUNC_ERROR;
        }
        if (auto opened = t->file.open(); !opened) {
            t->failure = opened.error().message();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (auto written = t->file.write(data, n); !written) {
        t->failure = written.error().message();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto clock = std::chrono::steady_clock::now();
    // Only transfers that take a while get a line, refreshed a few times a second.
    if (clock - t->started < std::chrono::seconds(1)) return 0;
    if (t->progressShown && clock - t->lastShown < std::chrono::milliseconds(250)) return 0;
    double seconds = std::chrono::duration<double>(clock - t->started).count();
    std::string line = "\r\033[K  " + humanBytes(static_cast<double>(now));
    if (total > 0) {
        char pct[16];
        double share = static_cast<double>(now) / static_cast<double>(total);
        std::snprintf(pct, sizeof pct, " (%d%%)", static_cast<int>(100.0 * share));
        line += " of " + humanBytes(static_cast<double>(total)) + pct;
    }
    line += ", " + humanBytes(static_cast<double>(now) / seconds) + "/s";
    [[maybe_unused]] auto w = ::write(STDERR_FILENO, line.data(), line.size());
    t->progressShown = true;
    t->lastShown = clock;
    return 0;
}

Result<void> download(const std::string& url, const std::string& path) {
    CURLU* parsed = curl_url();
    if (!parsed) return fail("creating request: out of memory");
    CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (uc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(uc));

    Transfer t(path);
    t.curl = curl_easy_init();
    if (!t.curl) return fail("creating request: initialising the HTTP client failed");
    char errbuf[CURL_ERROR_SIZE] = "";
    CURL* c = t.curl;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                     ostra::base::EnvPositive("OSTRA_DOWNLOAD_CONNECT_TIMEOUT", 30));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     ostra::base::EnvPositive("OSTRA_DOWNLOAD_LOW_SPEED_LIMIT", 1024));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     ostra::base::EnvPositive("OSTRA_DOWNLOAD_LOW_SPEED_TIME", 60));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (::isatty(STDERR_FILENO)) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    CURLcode rc = curl_easy_perform(c);
    if (t.progressShown) {
        [[maybe_unused]] auto w = ::write(STDERR_FILENO, "\r\033[K", 4);
    }
    Result<void> outcome;
    if (!t.failure.empty()) {
        outcome = fail(t.failure);
    } else if (rc != CURLE_OK) {
        outcome = fail(std::string("downloading: ") + (*errbuf ? errbuf : curl_easy_strerror(rc)));
    } else if (long code = 0; curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code), code != 200) {
        outcome = fail("download failed with status: " + t.status());
    } else if (!t.file.isOpen() || t.file.size() == 0) {
        outcome = fail("download failed or file is empty");
    } else {
        outcome = t.file.commit();
    }
    curl_easy_cleanup(c);
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ostra-download URL PATH\n", stderr);
        return 2;
    }
    // Ends with ostra, whatever ends ostra.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto result = download(argv[1], argv[2]);
    curl_global_cleanup();
    if (result) return 0;
    std::string line = result.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 1;
}
