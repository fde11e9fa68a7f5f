/*
 * Checks config.yaml in stages and collects the problems as findings instead of stopping at the
 * first. checkProject loads the schema, decodes the document, then runs the schema rules, the
 * rules across fields and the required-secret check, which all append to one list. These stages
 * record only a dot path; line numbers are looked up from the paths afterwards, and the list is
 * then sorted by line. A failed Result means the check itself could not be carried out, while a
 * fault in the document is a finding in a successful Result. validateBeforeRun turns error
 * findings into a failure that stops a command.
 */
#include "cmd/ostra/config/check.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "internal/apps/catalog.hpp"
#include "internal/config/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/schema/schema.hpp"
#include "internal/strconv/json.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd::check {
namespace {

using fsutil::JoinPath;
using value::Value;

std::string jsonQuote(std::string_view s) {
    std::string out;
    strconv::AppendJSONString(out, s, {});
    return out;
}

// Handles both map forms a decoded value can take. Anything that is not a map gives null, so at
// can step into a scalar or a list without testing it first.
const Value* field(const Value& v, std::string_view key) {
    if (v.IsMap() && v.AsMap()) return v.AsMap()->Find(key);
    if (v.IsAnyMap() && v.AsAnyMap()) return v.AsAnyMap()->Find(Value::String(std::string(key)));
    return nullptr;
}

// Each key is one literal step, not a dot path, so an application name is passed whole. The result
// points into v and must not outlive it; null means that some step was absent.
const Value* at(const Value& v, std::initializer_list<std::string_view> keys) {
    const Value* cur = &v;
    for (std::string_view k : keys) {
        cur = field(*cur, k);
        if (!cur) return nullptr;
    }
    return cur;
}

// A missing value and one that is not a string both come back empty, so callers cannot tell them
// apart and treat either as not set.
std::string textAt(const Value& v, std::initializer_list<std::string_view> keys) {
    const Value* found = at(v, keys);
    return found && found->IsString() ? found->AsString() : std::string();
}

std::string parentPath(const std::string& path) {
    // Cutting at the last dot or bracket turns "cluster.nodes[0].ip" into "cluster.nodes[0]", then
    // "cluster.nodes", then "cluster", then the empty path.
    size_t cut = path.find_last_of(".[");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The line of path, or of the nearest part above it that the document writes.
uint32_t lineOf(const std::map<std::string, uint32_t>& lines, std::string path) {
    while (true) {
        if (auto it = lines.find(path); it != lines.end()) return it->second;
        // The empty path is looked up once before giving up. Without this stop the loop would not
        // end, because the parent of an empty path is empty again.
        if (path.empty()) return 0;
        path = parentPath(path);
    }
}

void crossFieldChecks(const Value& doc, std::vector<Finding>& out) {
    auto add = [&](Finding::Severity severity, const char* kind, std::string path,
                   std::string message, std::string hint) {
        // The line stays 0 here; checkProject fills it from the path once the checks are done.
        out.push_back({kind, severity, std::move(path), 0, std::move(message), std::move(hint)});
    };
    const Value* nodes = at(doc, {"cluster", "nodes"});
    std::string vip = textAt(doc, {"cluster", "vip"});
    std::string vipPath = "cluster.vip";
    if (nodes && (nodes->IsMap() || nodes->IsAnyMap())) {
        add(Finding::Severity::Warning, "deprecated", "cluster.nodes",
            "cluster.nodes is in the older mapping form",
            "list the nodes in cluster.nodes ([{ip: 192.168.1.10, role: controlplane}]), the VIP in cluster.vip "
            "and the Talos settings under cluster.talos");
        std::string oldVip = textAt(*nodes, {"control", "vip"});
        if (!oldVip.empty() && !vip.empty()) {
            add(Finding::Severity::Warning, "deprecated", "cluster.nodes.control.vip",
                "cluster.vip is set as well and wins over cluster.nodes.control.vip",
                "remove cluster.nodes.control.vip");
        } else if (!oldVip.empty()) {
            vip = oldVip;
            vipPath = "cluster.nodes.control.vip";
        }
    }
    // The rules below need list items. A missing, empty or mapping-form cluster.nodes leaves here,
    // so it does not also get the finding about a missing control plane.
    if (!nodes || !nodes->IsList() || !nodes->AsList() || nodes->AsList()->items.empty()) return;
    const auto& items = nodes->AsList()->items;
    std::map<std::string, size_t> seen;
    bool controlPlane = false;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string ip = textAt(items[i], {"ip"});
        std::string role = textAt(items[i], {"role"});
        // The role is noted before entries without an address are skipped, so a control-plane node
        // lacking an ip still counts for the check after the loop.
        controlPlane = controlPlane || role == "controlplane";
        if (ip.empty()) continue;
        std::string path = "cluster.nodes[" + std::to_string(i) + "].ip";
        // emplace keeps the first index for an address. If nodes 0, 2 and 3 share one, there are
        // two findings, on nodes 2 and 3, and both point back to node 0.
        if (auto [it, fresh] = seen.emplace(ip, i); !fresh) {
            add(Finding::Severity::Error, "cross_field", path,
                jsonQuote(ip) + " is also the address of cluster.nodes[" +
                    std::to_string(it->second) + "]",
                "each node needs an address of its own");
        }
        // The finding is placed on the VIP's path, not the node's, because the VIP is the value
        // the hint asks to change.
        if (ip == vip && !vip.empty()) {
            add(Finding::Severity::Error, "cross_field", vipPath,
                jsonQuote(vip) + " is the address of cluster.nodes[" + std::to_string(i) + "]",
                "the VIP moves between the control-plane nodes: give it a free address of their network");
            vip.clear();  // one finding is enough
        }
    }
    if (!controlPlane) {
        add(Finding::Severity::Error, "cross_field", "cluster.nodes",
            "no node has the role controlplane",
            "a cluster needs at least one control-plane node: ostra config set 'cluster.nodes[0].role' controlplane");
    }
}

// The required secrets of every added application must be in secrets.yaml; only their
// presence is looked at. An application that is not enabled only warns.
Result<void> secretChecks(const environment::Environment& env, const Value& doc,
                          std::vector<Finding>& out) {
    if (!fsutil::IsDirectory(env.AppsDir())) return {};
    auto names = fsutil::ReadDirNames(env.AppsDir());
    if (!names) return failWrap(names.error(), "reading apps directory");
    // Findings on the same line keep the order they were added in, so sorting the names keeps the
    // report independent of the directory listing order.
    std::sort(names->begin(), names->end());
    ostra::config::Manager store(env.ConfigPath(), env.SecretsPath());
    for (const std::string& name : *names) {
        bool missing = false;
        auto text = fsutil::ReadFile(JoinPath(env.AppsDir(), name + "/manifest.yaml"), &missing);
        // A directory without a manifest declares no secrets and is skipped. Other read failures
        // become a finding on that application, and the loop goes on to the next.
        if (!text && missing) continue;
        std::string path = "apps." + name;
        auto unreadable = [&](const Error& e) {
            out.push_back({"cross_field", Finding::Severity::Error, path, 0,
                           "apps/" + name + "/manifest.yaml: " + e.message(), ""});
        };
        if (!text) {
            unreadable(text.error());
            continue;
        }
        auto required = apps::RequiredSecrets(*text);
        if (!required) {
            unreadable(required.error());
            continue;
        }
        const Value* enabled = at(doc, {"apps", name, "enabled"});
        // An absent or non-boolean enabled counts as off, so a missing secret is then a warning
        // and does not block a command.
        bool on = enabled && enabled->IsBool() && enabled->AsBool();
        for (const std::string& secret : *required) {
            auto found = secret.empty() ? Result<Value>(Value()) : store.GetSecret(secret);
            // A failed lookup and a nil value both count as not present; the value itself never
            // goes into the message.
            if (found && !found->IsNil()) continue;
            out.push_back(
                {"cross_field", on ? Finding::Severity::Error : Finding::Severity::Warning, path, 0,
                 "required secret " + jsonQuote(secret) + " of " + name + " is not in secrets.yaml",
                 "ostra secret set " + secret + " <value>"});
        }
    }
    return {};
}

uint32_t syntaxErrorLine(const std::string& message) {
    constexpr std::string_view marker = "yaml: line ";
    size_t at = message.find(marker);
    if (at == std::string::npos) return 0;
    uint32_t line = 0;
    for (size_t i = at + marker.size();
         i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
        line = line * 10 + static_cast<uint32_t>(message[i] - '0');
    return line;
}

}  // namespace

Result<std::string> configSchemaText(const environment::Environment& env) {
    if (!env.OCRoot().empty()) {
        bool missing = false;
        auto text = fsutil::ReadFile(JoinPath(env.OCRoot(), "schema/config.schema.json"), &missing);
        if (text) return text;
        // Only an absent file falls through to the built-in schema. One that exists but cannot be
        // read is an error, so the check does not silently use different rules.
        if (!missing)
            return failWrap(text.error(), "reading the installation's configuration schema");
    }
    return std::string(builtinConfigSchema());
}

Result<std::vector<Finding>> checkProject(const environment::Environment& env,
                                          UnknownKeys unknown) {
    std::string schemaText = OSTRA_TRY(configSchemaText(env));
    auto schema = schema::Schema::Parse(schemaText);
    if (!schema) {
        // Only an installation's own schema can be wrong: name it.
        return failWrap(schema.error(), "reading the configuration schema " +
                                            JoinPath(env.OCRoot(), "schema/config.schema.json"));
    }

    bool missing = false;
    auto text = fsutil::ReadFile(env.ConfigPath(), &missing);
    if (!text && !missing) return failWrap(text.error(), "reading config.yaml");
    // An absent config.yaml is checked as an empty document, so the schema decides what is missing
    // from it. Other read errors have already returned.
    std::string body = text ? *text : std::string();
    std::vector<Finding> findings;
    auto doc = yaml::Decode(body);
    if (!doc) {
        // The later stages need a decoded document, so a syntax error is reported alone.
        findings.push_back({"syntax", Finding::Severity::Error, "",
                            syntaxErrorLine(doc.error().message()), doc.error().message(), ""});
        return findings;
    }
    auto lines = yaml::Lines(body);
    if (!lines) return failWrap(lines.error(), "reading config.yaml");

    for (schema::Violation& v : schema->Validate(*doc)) {
        bool unknownKey = v.kind == schema::Violation::Kind::UnknownKey;
        // Only unknown keys depend on the caller's choice; other schema violations are errors in
        // both modes.
        auto severity = unknownKey && unknown == UnknownKeys::Warn ? Finding::Severity::Warning
                                                                   : Finding::Severity::Error;
        findings.push_back({unknownKey ? "unknown_key" : "schema", severity,
                            schema::DotPath(v.path), 0, std::move(v.message), std::move(v.hint)});
    }
    crossFieldChecks(*doc, findings);
    OSTRA_CHECK(secretChecks(env, *doc, findings));
    for (Finding& f : findings) f.line = lineOf(*lines, f.path);
    // In document order; findings without a line (nothing written there) last.
    std::vector<std::pair<uint32_t, size_t>>
        order;  // (line, place found), so ties keep their order
    order.reserve(findings.size());
    for (size_t i = 0; i < findings.size(); ++i)
        order.emplace_back(
            findings[i].line ? findings[i].line : std::numeric_limits<uint32_t>::max(), i);
    std::sort(order.begin(), order.end());
    std::vector<Finding> sorted;
    sorted.reserve(findings.size());
    // Each index occurs once in order, so no finding is moved from twice.
    for (const auto& [line, i] : order) sorted.push_back(std::move(findings[i]));
    findings = std::move(sorted);
    return findings;
}

size_t countErrors(const std::vector<Finding>& findings) {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [](const Finding& f) { return f.severity == Finding::Severity::Error; }));
}

void printFindings(const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
        // A finding about the document itself has no path and prints its message alone. With a
        // path and a line it reads "cluster.vip: ... (config.yaml:12)".
        std::string line = f.path.empty() ? f.message : f.path + ": " + f.message;
        if (f.line) line += " (config.yaml:" + std::to_string(f.line) + ")";
        if (f.severity == Finding::Severity::Error) {
            output::Error(line);
        } else {
            output::Warning(line);
        }
        if (!f.hint.empty()) output::Hint(f.hint);
    }
}

Result<void> validateBeforeRun(const environment::Environment& env, bool skip) {
    // Without a project there is no config.yaml to check, so the gate lets the command go on.
    if (skip || env.OCHome().empty()) return {};
    auto findings = checkProject(env, UnknownKeys::Warn);
    if (!findings) return failWrap(findings.error(), "checking config.yaml");
    // Printing comes before the count is tested, so warnings are shown even when the command goes
    // on, and errors appear before the summary.
    printFindings(*findings);
    if (size_t errors = countErrors(*findings); errors > 0) {
        return fail("config.yaml has " + std::to_string(errors) +
                    (errors == 1 ? " error" : " errors") +
                    " (see 'ostra config validate'; --no-validate skips the check)");
    }
    return {};
}

void addNoValidateFlag(cli::Command& cmd, bool* target) {
    // Parsing writes through target, so it must live as long as the command; validateBeforeRun
    // takes the value as skip.
    cmd.Flags().BoolVar(target, "no-validate", 0, false,
                        "skip the check of config.yaml before running");
}

}  // namespace ostra::cmd::check
