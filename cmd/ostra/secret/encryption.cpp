// What the encryption commands share: the project's .sops.yaml and .gitignore.
#include <algorithm>

#include "cmd/ostra/secret/secret.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd::secret {
namespace {

constexpr std::string_view kPathRegex = "(^|/)secrets\\.yaml$";
constexpr std::string_view kGitComment =
    "# secrets.yaml is encrypted (ostra secret encrypt): it may be committed";
constexpr std::string_view kGitAllow = "!secrets.yaml";

}  // namespace

ostra::config::Manager secretsStore(const environment::Environment& env) {
    return ostra::config::NewManager(env.ConfigPath(), env.SecretsPath());
}

Result<void> writeSopsConfig(const environment::Environment& env,
                             const std::vector<std::string>& recipients) {
    const std::string path = env.OCHome() + "/.sops.yaml";
    using value::Value;
    Value doc = Value::MakeMap();
    bool notFound = false;
    auto text = fsutil::ReadFile(path, &notFound);
    if (text) {
        auto decoded = yaml::Decode(*text);
        if (!decoded) return failWrap(decoded.error(), "reading .sops.yaml");
        if (decoded->IsMap() && decoded->AsMap()) doc = *decoded;
    } else if (!notFound) {
        return failWrap(text.error(), "reading .sops.yaml");
    }
    std::string age;
    for (const auto& r : recipients) age += (age.empty() ? "" : ",") + r;
    Value rule = Value::MakeMap();
    rule.AsMap()->entries.emplace("path_regex", Value::String(std::string(kPathRegex)));
    rule.AsMap()->entries.emplace("age", Value::String(age));
    std::vector<Value> rules{rule};
    // The first matching rule wins in sops: ours goes first, others after it.
    if (const Value* old = doc.AsMap()->Find("creation_rules");
        old && old->IsList() && old->AsList()) {
        for (const Value& r : old->AsList()->items) {
            const Value* regex = r.IsMap() && r.AsMap() ? r.AsMap()->Find("path_regex") : nullptr;
            if (regex && regex->IsString() && regex->AsString() == kPathRegex) continue;
            rules.push_back(r);
        }
    }
    doc.AsMap()->entries.insert_or_assign("creation_rules", Value::MakeList(std::move(rules)));
    std::string out = OSTRA_TRY(yaml::Encode(doc));
    if (auto written = fsutil::WriteFileAtomic(path, out, 0644); !written) {
        return failWrap(written.error(), "writing .sops.yaml");
    }
    return {};
}

Result<void> allowInGit(const environment::Environment& env, bool allow) {
    const std::string path = env.OCHome() + "/.gitignore";
    bool notFound = false;
    auto text = fsutil::ReadFile(path, &notFound);
    if (notFound) return {};  // nothing ignores secrets.yaml
    if (!text) return failWrap(text.error(), "reading .gitignore");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text->size()) {
        size_t nl = text->find('\n', start);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(start, nl - start);
        if (line != kGitAllow && line != kGitComment) lines.push_back(std::move(line));
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (allow) {
        lines.emplace_back();
        lines.emplace_back(kGitComment);
        lines.emplace_back(kGitAllow);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    if (out == *text) return {};
    if (auto written = fsutil::WriteFileAtomic(path, out, 0644); !written) {
        return failWrap(written.error(), "writing .gitignore");
    }
    return {};
}

}  // namespace ostra::cmd::secret
