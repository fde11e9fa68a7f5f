/*
 * Puts a dnsmasq configuration through the installed program and folds its complaints into one
 * line. Check tests a file already on disk; CheckText writes its text to a scratch file, hands
 * that to Check and puts the real path back into the reason. A Checker that found no executable
 * answers success to both, so success alone does not prove that a test ran.
 */
#include "api/internal/dnsmasq/check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "api/internal/base/file.hpp"
#include "api/internal/base/process.hpp"

namespace central::dnsmasq {
namespace {

// What dnsmasq said, without its "dnsmasq: " prefixes, on one line.
std::string reasonOf(const std::string& output) {
    std::string reason;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.starts_with("dnsmasq: ")) line.remove_prefix(9);
        if (line.empty()) continue;
        // Two complaint lines come out as "first; second".
        if (!reason.empty()) reason += "; ";
        reason += line;
    }
    return reason;
}

}  // namespace

Checker Checker::Find() {
    Checker c;
    c.executable_ = process::LookPath("dnsmasq");
    for (const char* fallback : {"/usr/sbin/dnsmasq", "/sbin/dnsmasq"}) {
        if (c.executable_) break;
        if (::access(fallback, X_OK) == 0) c.executable_ = fallback;
    }
    return c;
}

Result<void> Checker::Check(const std::string& path) const {
    if (!executable_) return {};
    process::Options options;
    options.capture = true;
    options.timeout = std::chrono::seconds(10);
    options.env = {"LC_ALL=C"};  // its reasons in English, as the log reader expects
    auto exit = process::Run({*executable_, "--test", "--conf-file=" + path}, options);
    if (!exit) return std::unexpected(exit.error());
    if (exit->Success()) return {};
    // Tested before the output is read: a run cut off by the limit may have printed nothing or
    // half a reason.
    if (exit->timedOut) return fail("dnsmasq --test did not finish within 10s");
    std::string reason = reasonOf(exit->output);
    return fail(reason.empty() ? "dnsmasq --test: " + exit->Describe() : reason);
}

}  // namespace central::dnsmasq

namespace central::dnsmasq {

Result<void> Checker::CheckText(const std::string& text, const std::string& shownPath,
                                const std::string& scratchDir) const {
    if (!executable_) return {};
    auto scratch = file::PendingFile::Create(scratchDir + "/dnsmasq-check.conf", 0600);
    if (!scratch) return std::unexpected(scratch.error());
    if (auto st = scratch->Write(text); !st) return st;
    // The scratch file is tested under its temporary name and is not committed here.
    auto st = Check(scratch->TempPath());
    if (st) return st;
    // The copy's name means nothing to the reader: name the file it stands for.
    std::string reason = st.error().message();
    const std::string& temp = scratch->TempPath();
    // The search resumes behind the inserted path, so a shownPath that itself contains the
    // temporary name cannot loop for ever.
    for (size_t at = 0; (at = reason.find(temp, at)) != std::string::npos; at += shownPath.size())
        reason.replace(at, temp.size(), shownPath);
    return fail(reason);
}

}  // namespace central::dnsmasq
