#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cmd/ostra/secret/secret.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::cmd::secret {
namespace {

std::string nowLocal() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string s = buf;
    if (s.size() > 5) s.insert(s.size() - 2, ":");  // RFC 3339 offset
    return s;
}

Result<void> runKeygen(cli::Command&, const std::vector<std::string>&) {
    const std::string path = OSTRA_TRY(secrets::DefaultKeyFile());
    if (fsutil::Exists(path)) {
        auto text = fsutil::ReadFile(path);
        if (!text) return failWrap(text.error(), "reading the key file");
        auto ids = secrets::ParseIdentities(*text);
        if (!ids) return failWrap(ids.error(), "reading " + path);
        for (const auto& id : *ids) output::Info("Recipient: " + id.recipient);
        return fail("the key file " + path +
                    " exists already and was left as it is: 'ostra secret encrypt' uses its keys");
    }
    if (auto made = fsutil::MkdirAll(fsutil::DirName(path), 0700); !made)
        return failWrap(made.error(), "creating directory");
    secrets::Identity id = OSTRA_TRY(secrets::GenerateIdentity());
    std::string text = secrets::KeyFileText(id, nowLocal());
    // Written whole under a temporary name, then linked into place: link never replaces a
    // key file that appeared meanwhile.
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    auto written = fsutil::WriteFile(tmp, text, 0600);
    std::fill(text.begin(), text.end(), '\0');
    if (!written) {
        ::unlink(tmp.c_str());
        return failWrap(written.error(), "writing the key file");
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (err == EEXIST)
            return fail("the key file " + path + " appeared meanwhile and was left as it is");
        return fail("writing the key file: " + fsutil::PathError("link", path, err));
    }
    output::Success("Wrote a new age identity to " + path);
    output::Info("Recipient: " + id.recipient);
    output::Warning("Back up " + path +
                    ": without it an encrypted secrets.yaml cannot be read again");
    return {};
}

}  // namespace

CommandPtr newKeygenCommand() {
    auto cmd = makeCommand(
        "keygen", "Create the age identity that decrypts secrets.yaml",
        "Create a new age identity in the key file sops reads\n"
        "($XDG_CONFIG_HOME/sops/age/keys.txt, by default ~/.config/sops/age/keys.txt,\n"
        "mode 0600) and print its recipient. An existing key file is never replaced:\n"
        "its recipients are printed instead.\n\n"
        "Back the key file up: without it an encrypted secrets.yaml cannot be read again.",
        cli::ArgRule::None());
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runKeygen;
    return cmd;
}

}  // namespace ostra::cmd::secret
