// ostra dashboard token: the dashboard's admin token, read from its secret and decoded.

#include <string_view>

#include "cmd/ostra/commands.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/base64.hpp"
#include "internal/strconv/fields.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

constexpr const char* kNamespace = "kubernetes-dashboard";
constexpr const char* kAdminSecret = "dashboard-admin-token";

// The pieces are views into the given text, which must outlive them. A final newline adds no empty
// line, but blank lines inside are kept, so indexes match the text: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Plain comparisons keep this independent of the locale and well defined for bytes above 127,
// which are not blank.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The name of the secret in whose listing item the first line holding both words stands.
std::string secretNameFor(std::string_view listing, size_t lineIndex, std::string_view line) {
    auto lines = splitLines(listing);
    long item = -1;
    for (size_t i = 0; i <= lineIndex && i < lines.size(); ++i) {
        if (lines[i].starts_with("- ")) ++item;
    }
    if (item >= 0) {
        // The name is read from the parsed listing because the matching line may be any field of
        // the item, not just its name. If parsing or the lookup fails, the line itself is used
        // below.
        if (auto doc = yaml::Decode(listing); doc) {
            auto name =
                config::navigatePath(*doc, "items[" + std::to_string(item) + "].metadata.name");
            if (name && name->IsString() && !name->AsString().empty()) return name->AsString();
        }
    }
    // Not a list of items: the line itself names the secret ("name: x").
    auto f = strconv::Fields(line);
    // The last field is taken and one pair of matching quotes removed, so both name: x and name:
    // "x" give x. The length test keeps a lone quote from being taken for a pair.
    std::string_view last = f.empty() ? std::string_view{} : f.back();
    if (last.size() >= 2 && (last.front() == '"' || last.front() == '\'') &&
        last.back() == last.front())
        last = last.substr(1, last.size() - 2);
    return std::string(last);
}

// Declared ahead because the lookup and the search call each other; mayFind is what stops them
// from going round again.
Result<std::string> getDashboardToken(external::Context& ctx, external::KubectlTool& kubectl,
                                      const std::string& namespace_, const std::string& secretName,
                                      bool mayFind);

Result<std::string> findDashboardToken(external::Context& ctx, external::KubectlTool& kubectl,
                                       const std::string& namespace_) {
    auto listing = kubectl.GetResource(ctx, "secrets", "", namespace_);
    if (!listing)
        return failWrap(listing.error(), "failed to list secrets in namespace " + namespace_);
    // These views point into the listing, which stays alive until the function returns.
    // secretNameFor splits the same text again, so the index i means the same line there.
    auto lines = splitLines(*listing);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Both words must stand on the same line; the first such line decides and later ones are
        // not tried.
        if (trim(line).empty() || line.find("token") == std::string_view::npos ||
            line.find("dashboard") == std::string_view::npos)
            continue;
        std::string name = secretNameFor(*listing, i, line);
        output::Info("Using token secret: " + name);
        // The search runs once: a secret it found that cannot be read ends the command.
        return getDashboardToken(ctx, kubectl, namespace_, name, false);
    }
    return fail("no dashboard token secrets found in namespace " + namespace_);
}

Result<std::string> getDashboardToken(external::Context& ctx, external::KubectlTool& kubectl,
                                      const std::string& namespace_, const std::string& secretName,
                                      bool mayFind) {
    auto secret = kubectl.GetResource(ctx, "secret", secretName, namespace_);
    if (!secret) {
        if (!mayFind) return failWrap(secret.error(), "reading token secret " + secretName);
        output::Warning(
            "Dashboard admin token secret not found, searching for available tokens...");
        return findDashboardToken(ctx, kubectl, namespace_);
    }
    // Takes the first line that holds "token:" and has at least two fields, then decodes the
    // second field: "token: YWJj" gives "abc". A line with the key alone is passed over.
    for (auto line : splitLines(*secret)) {
        if (line.find("token:") == std::string_view::npos) continue;
        auto f = strconv::Fields(line);
        if (f.size() < 2) continue;
        // Decoded here: the cluster's admin token goes to no other process.
        auto token = strconv::Base64Decode(f[1]);
        if (!token) return failWrap(token.error(), "decoding token of secret " + secretName);
        // Blanks around the decoded token, such as a stored final newline, would otherwise be
        // printed with it.
        return trim(*token);
    }
    return fail("token not found in secret data");
}

Result<void> runDashboardToken(cli::Command&, const std::vector<std::string>&) {
    output::Header("Kubernetes Dashboard Token");
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    // Checked before the first kubectl call, so a missing tool is reported as such and not as a
    // failed read of the secret.
    if (auto r = tools->CheckTools(ctx, {"kubectl"}); !r)
        return failWrap(r.error(), "required tools not available");

    // Only this first call may fall back to the search; the call made from the search passes
    // false.
    auto token = getDashboardToken(ctx, tools->Kubectl(), kNamespace, kAdminSecret, true);
    if (!token) return failWrap(token.error(), "failed to get dashboard token");

    output::Success("Use this token to authenticate to the Kubernetes Dashboard:");
    output::Info("");
    output::Print(*token + "\n");  // the token alone on its line, whatever bytes it holds
    output::Info("");
    output::Info("Instructions:");
    output::Info("1. Copy the token above");
    output::Info("2. Navigate to your Kubernetes Dashboard URL");
    output::Info("3. Select 'Token' authentication method");
    output::Info("4. Paste the token and click 'Sign In'");
    return {};
}

CommandPtr newDashboardTokenCommand() {
    auto cmd = makeCommand(
        "token", "Get dashboard access token",
        "Get an access token for the Kubernetes dashboard.\n\n"
        "This command retrieves the authentication token needed to access the Kubernetes "
        "dashboard.\n\n"
        "Examples:\n"
        "  ostra dashboard token");
    // The command only reads from the cluster, so --dry-run is accepted and changes nothing.
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    cmd->Run = runDashboardToken;
    return cmd;
}

}  // namespace

CommandPtr NewDashboardCommand() {
    return makeGroup("dashboard", "Manage Kubernetes dashboard",
                     "Manage access to the Kubernetes dashboard.", newDashboardTokenCommand());
}

}  // namespace ostra::cmd
