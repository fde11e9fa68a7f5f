/*
 * Shows what deploying an app would change, without applying it. The app's templates are rendered
 * into a scratch directory, and kubectl then either builds the objects from there or compares them
 * with the cluster. When the namespace does not exist yet, kubectl's diff cannot be used, so an
 * equivalent text is put together here with every line marked as added. Required secrets are
 * compared apart from the rendered objects, and an app that is not enabled ends the preview early.
 */
#include "cmd/ostra/app/preview.hpp"

#include <map>
#include <optional>

#include "cmd/ostra/app/files.hpp"
#include "cmd/ostra/config/check.hpp"
#include "internal/apps/catalog.hpp"
#include "internal/apps/name.hpp"
#include "internal/config/manager.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd::app {
namespace {

using fsutil::JoinPath;
using value::Value;

// The Secret deploy would create: its data, or nothing when the manifest requires none.
Result<std::optional<std::map<std::string, std::string>>> secretData(const std::string& appDir,
                                                                     const config::Manager& store) {
    auto data = OSTRA_TRY(RequiredSecretValues(appDir, store));
    // An empty map becomes no value at all, so diff makes no Secret for an app that requires none.
    if (data.empty()) return std::nullopt;
    return data;
}

// Follows the keys down through nested maps and gives the string at the end, so {"metadata",
// "name"} reads metadata.name. A missing key, a step that is not a map and a final value that is
// not a string all give "".
std::string fieldText(const Value& doc, std::initializer_list<std::string_view> keys) {
    const Value* cur = &doc;
    for (std::string_view k : keys) {
        cur = cur->IsMap() && cur->AsMap() ? cur->AsMap()->Find(k) : nullptr;
        if (!cur) return "";
    }
    return cur->IsString() ? cur->AsString() : "";
}

// One object as kubectl diff shows a new one: every line added.
std::string newObjectDiff(std::string_view text) {
    // This stands in as the name when the text does not decode as YAML; its lines are still shown.
    std::string name = "object";
    if (auto doc = yaml::Decode(text); doc) {
        std::string apiVersion = fieldText(*doc, {"apiVersion"});
        // The slash of a grouped version becomes a dot: a Deployment "web" in namespace "web" with
        // apiVersion "apps/v1" is titled "apps.v1.Deployment.web.web". An object without a
        // namespace leaves that part empty, which gives two dots in a row.
        for (char& c : apiVersion) {
            if (c == '/') c = '.';
        }
        name = apiVersion + "." + fieldText(*doc, {"kind"}) + "." +
               fieldText(*doc, {"metadata", "namespace"}) + "." +
               fieldText(*doc, {"metadata", "name"});
    }
    std::vector<std::string_view> lines;
    // A line break ends a line instead of starting another, so "a\nb\n" counts as two lines, and a
    // last line without a break counts too. The hunk header below depends on this count.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    std::string out = "diff -u -N /dev/null " + name + "\n--- /dev/null\n+++ " + name +
                      "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
    for (std::string_view line : lines) out.append("+").append(line).append("\n");
    return out;
}

// Every object of a multi-document YAML stream as new.
std::string allNew(std::string_view stream) {
    std::string out;
    while (!stream.empty()) {
        // The separator is 5 bytes long and its first line break belongs to the document before
        // it. In "a: 1\n---\nb: 2\n" it is found at 4, so the first document is bytes 0 to 4 and
        // the next one starts at 9.
        size_t end = stream.find("\n---\n");
        std::string_view doc =
            stream.substr(0, end == std::string_view::npos ? stream.size() : end + 1);
        // A marker at the very start of the stream has no line break before it, so the search
        // above does not match it there.
        if (doc.starts_with("---\n")) doc.remove_prefix(4);
        // Documents of only spaces and line breaks would otherwise appear as empty objects.
        if (doc.find_first_not_of(" \n") != std::string_view::npos) out += newObjectDiff(doc);
        stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 5);
    }
    return out;
}

// The Secret as kubectl's diff masks it: every value "***".
std::string maskedSecret(const std::string& name, const std::map<std::string, std::string>& data) {
    std::string out = "apiVersion: v1\nkind: Secret\nmetadata:\n  name: " + name +
                      "-secrets\n  namespace: " + name + "\ntype: Opaque\ndata:\n";
    // Only the keys are read; no secret value enters this text.
    for (const auto& [key, _] : data) out += "  " + key + ": '***'\n";
    return out;
}

// The objects the rendered kustomization in dir builds.
Result<std::string> build(external::Context& ctx, external::KubectlTool& kubectl,
                          const std::string& dir) {
    auto objects = kubectl.Kustomize(ctx, dir);
    if (!objects) return failWrap(objects.error(), "building kustomization");
    return objects;
}

// Prints the differences and returns whether there are any. The rendered objects come first and
// the Secret second, each printed as soon as it is known, so a failure on the Secret can follow
// output already written.
Result<bool> diff(external::Context& ctx, external::KubectlTool& kubectl, const std::string& name,
                  const std::string& dir,
                  const std::optional<std::map<std::string, std::string>>& secret) {
    bool exists = OSTRA_TRY(kubectl.NamespaceExists(ctx, name));
    if (!exists) {
        // kubectl's diff fails on a namespace that is not there: show what it would create.
        output::Warning("namespace \"" + name +
                        "\" does not exist yet: every object would be created");
        std::string objects = OSTRA_TRY(build(ctx, kubectl, dir));
        std::string shown = allNew(objects);
        if (secret) shown += newObjectDiff(maskedSecret(name, *secret));
        output::Document(shown);
        // A missing namespace means the deploy would create something, so this counts as a
        // difference without asking kubectl to compare.
        return true;
    }
    external::DiffOutcome objects = OSTRA_TRY(kubectl.Diff(ctx, dir));
    output::Document(objects.out);
    bool differs = objects.differs;
    if (secret) {
        // The values travel on kubectl's standard input only; kubectl masks them in its diff.
        std::string manifest = external::SecretManifest(name + "-secrets", name, *secret);
        // The empty directory argument goes with a manifest passed as text, in place of the
        // rendered directory used above.
        external::DiffOutcome secretDiff = OSTRA_TRY(kubectl.Diff(ctx, "", manifest));
        output::Document(secretDiff.out);
        // A change in either part is enough; an unchanged Secret must not hide changed objects.
        differs = differs || secretDiff.differs;
    }
    return differs;
}

}  // namespace

Result<void> previewDeploy(const std::string& name, const PreviewOptions& options) {
    OSTRA_CHECK(apps::ValidateAppName(name));
    // Standard output holds the objects or the diff alone, for a pipe to read.
    output::ReserveStdout();
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    std::string appDir = JoinPath(env.AppsDir(), name);
    if (pathMissing(appDir))
        return fail("app '" + name + "' not found in project. Run 'ostra app add " + name +
                    "' first");
    // The configuration is checked before kubectl is looked for or anything is rendered;
    // noValidate is handed on to that check.
    OSTRA_CHECK(check::validateBeforeRun(env, options.noValidate));

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    if (auto ok = tools->CheckTools(ctx, {"kubectl"}); !ok)
        return failWrap(ok.error(), "required tools not available");

    config::Manager store = config::NewManager(env.ConfigPath(), env.SecretsPath());
    auto enabled = store.Get("apps." + name + ".enabled");
    // Only a real boolean true counts as enabled. A string such as "yes" is not a boolean, so it
    // ends here and is reported as disabled, while an absent or nil value is reported as not
    // configured.
    if (!enabled || !enabled->IsBool() || !enabled->AsBool()) {
        bool configured = enabled && !enabled->IsNil();
        output::Warning("App '" + name + (configured ? "' is disabled" : "' is not configured") +
                        ": a deploy would change nothing");
        // Nothing would change, so this is a success even when options.exitCode is set.
        return {};
    }

    // Beside the project's rendered copies, in their private parent, never over them.
    std::string processedRoot = JoinPath(env.OstraCloudDir(), "processed");
    if (auto made = fsutil::MkdirAll(processedRoot, 0700); !made)
        return failWrap(made.error(), "processing templates");
    // The X's are a pattern to be replaced with unique characters, so previews of the same app do
    // not share a directory. scratch has to stay alive until kubectl has read the rendered tree
    // inside it.
    auto scratch =
        fsutil::ScratchDir::Make(JoinPath(processedRoot, "." + name + ".preview-XXXXXX"));
    if (!scratch) return failWrap(scratch.error(), "processing templates");
    std::string dir = JoinPath(scratch->Path(), name);
    auto engine = config::NewTemplateEngine(store);
    if (!engine) return failWrap(engine.error(), "processing templates: creating template engine");
    // The policy keeps a reference to the engine, which therefore has to exist until the walk is
    // done.
    if (auto rendered = fsutil::WalkTree(appDir, dir, renderPolicy(*engine)); !rendered)
        return failWrap(rendered.error(), "processing templates");

    // Rendering stops before the secrets are collected, so this mode prints no Secret and does not
    // fail at this step over a missing required one.
    if (options.mode == Preview::Render) {
        std::string objects = OSTRA_TRY(build(ctx, tools->Kubectl(), dir));
        output::Document(objects);
        return {};
    }
    auto secret = secretData(appDir, store);
    if (!secret) return failWrap(secret.error(), "reading secrets");
    bool differs = OSTRA_TRY(diff(ctx, tools->Kubectl(), name, dir, *secret));
    // Without options.exitCode the differences are only printed and the command succeeds; with it
    // they become an error result, so a script can tell the two cases apart.
    if (differs && options.exitCode) return failDifferences("the deploy would change the cluster");
    return {};
}

}  // namespace ostra::cmd::app
