#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cmd/ostra/config/config.hpp"
#include "cmd/ostra/secret/secret.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::secret {
namespace {

// A value typed on the terminal is as long as this at most.
constexpr size_t kMaxTyped = size_t{64} * 1024;

// One line from the terminal without echo, byte by byte with signals off, so that Ctrl-C
// cancels here with the terminal restored rather than ending the process with echo off.
Result<std::string> readHidden(const char* prompt) {
    output::Printf("%s", prompt);
    std::fflush(stdout);
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return fail(fsutil::PathError("read", "/dev/stdin", errno));
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    std::string line;
    Result<std::string> out = fail("interrupted: nothing was set");
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == 3 || (c == 4 && line.empty())) break;
        if (c == '\n' || c == '\r') {
            out = std::move(line);
            break;
        }
        if (c == 127 || c == 8) {
            // One UTF-8 character back.
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                line.pop_back();
            if (!line.empty()) line.pop_back();
        } else if (c == 21) {
            line.clear();
        } else if (line.size() < kMaxTyped) {
            line += c;
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    output::Print("\n");
    return out;
}

// The value: the second word, standard input, or typed twice on the terminal.
Result<std::string> valueOf(const std::vector<std::string>& args, const std::string& path,
                            bool fromStdin) {
    if (args.size() == 2) {
        if (fromStdin)
            return fail("give the value either as a word or with --from-stdin, not both");
        return args[1];
    }
    if (fromStdin) {
        std::string text = OSTRA_TRY(fsutil::ReadAll(STDIN_FILENO, "/dev/stdin"));
        if (text.ends_with("\r\n")) {
            text.resize(text.size() - 2);
        } else if (text.ends_with('\n')) {
            text.pop_back();
        }
        return text;
    }
    if (!::isatty(STDIN_FILENO)) {
        return fail("no value given for " + path +
                    ": pass it as a word, with --from-stdin, or type it on a terminal");
    }
    std::string first = OSTRA_TRY(readHidden(("Value of " + path + ": ").c_str()));
    std::string second = OSTRA_TRY(readHidden("Again, to confirm: "));
    if (first != second) return fail("the two values differ: nothing was set");
    if (first.empty()) return fail("no value typed: nothing was set");
    return first;
}

Result<void> runSet(PreRun& pre, bool fromStdin, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return fail("accepts between 1 and 2 arg(s), received " + std::to_string(args.size()));
    }
    const std::string& path = args[0];
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    std::string value = OSTRA_TRY(valueOf(args, path, fromStdin));
    const auto commit = pre.dryRun ? ostra::config::Commit::DryRun : ostra::config::Commit::Write;
    if (auto set = pre.Store(env).SetSecret(path, value, commit); !set) {
        return failWrap(set.error(), "setting secret value");
    }
    if (commit == ostra::config::Commit::DryRun)
        output::Info("Would set secret " + path);
    else
        output::Success("Set secret " + path);
    return {};
}

}  // namespace

CommandPtr newSetCommand(PreRun& pre) {
    auto cmd = makeCommand(
        "set <path> <value>", "Set a secret value",
        "Set a secret value in secrets.yaml using a dot-notation path.\n\n"
        "The value will be stored as-is in the secrets file. Be careful with sensitive data.\n"
        "Without a value it is read from standard input (--from-stdin) or, on a terminal,\n"
        "typed twice without echo, so that it appears on no command line.\n\n"
        "Examples:\n"
        "  ostra secret set database.password mysecretpassword\n"
        "  ostra secret set apps.myapp.api_key abc123def456\n"
        "  ostra secret set certificates.tls.key \"-----BEGIN PRIVATE KEY-----...\"\n"
        "  ostra secret set certificates.tls.key --from-stdin < tls.key",
        cli::ArgRule::Any());
    struct SetOptions {
        bool fromStdin = false;
    };
    auto& o = bindOptions<SetOptions>(
        *cmd, [&pre](const SetOptions& o, const std::vector<std::string>& args) {
            return runSet(pre, o.fromStdin, args);
        });
    cmd->Flags().BoolVar(&o.fromStdin, "from-stdin", 0, false,
                         "read the value from standard input (one trailing line break dropped)");
    cmd->DryRun = cli::DryRunRule::Honours;
    return cmd;
}

}  // namespace ostra::cmd::secret
