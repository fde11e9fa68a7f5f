/*
 * Turns catalog.yaml and manifest.yaml text into App and AppManifest values, writes App values
 * back as text, and holds the catalogue of one cache directory. Reading goes from readBounded
 * through topMapping to small field helpers that share a rule: nil is the empty value, a wrong
 * shape an error. Text fields come from a decode that keeps numbers as written, config from a
 * second decode of the same source with YAML's types. FindApp calls LoadCatalog, which takes the
 * cached file or else saves the built-in list there. Apps() loads nothing itself, so LoadCatalog
 * has to come first.
 */
#include "internal/apps/catalog.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "internal/fsutil/fsutil.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::apps {
namespace {

using value::Value;

constexpr const char* kCatalogFile = "catalog.yaml";

// Manifests and the catalogue come from outside: only a regular file of a sane size is read,
// so a pipe or a huge file cannot stall or swamp a command.
constexpr off_t kManifestLimit = 1 << 20;
// 64 << 20 is 67,108,864 bytes, against 1,048,576 for a manifest. A file of exactly the limit
// still passes, as readBounded refuses only larger ones.
constexpr off_t kCatalogLimit = 64 << 20;

// Type and size are checked by stat before anything is opened, because merely opening a pipe can
// block. stat follows symbolic links, so a link to a regular file is accepted.
Result<std::string> readBounded(const std::string& path, off_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(fsutil::PathError("open", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    if (st.st_size > limit) return fail(path + ": file too large");
    return fsutil::ReadFile(path);
}

std::unexpected<Error> mismatch(std::string_view key, std::string_view into) {
    return fail("yaml: unmarshal errors: cannot unmarshal " + std::string(key) + " into " +
                std::string(into));
}

// nil is not a collection, so a null key in entries passes this test and becomes the empty text.
bool isCollection(const Value& v) { return v.IsList() || v.IsMap() || v.IsAnyMap(); }

// The value of key in a mapping of either kind; nullptr when absent.
const Value* member(const Value& m, std::string_view key) {
    // A mapping may have no storage behind it; it then counts as having no keys.
    if (m.IsMap()) return m.AsMap() ? m.AsMap()->Find(key) : nullptr;
    if (m.IsAnyMap())
        return m.AsAnyMap() ? m.AsAnyMap()->Find(Value::String(std::string(key))) : nullptr;
    // nil and scalars end here too, so a key can be looked up in a value whose shape was not
    // checked.
    return nullptr;
}

// A scalar into a text field: its text, or the written form of a number or boolean.
Result<std::string> text(const Value& v, std::string_view key) {
    // A key written without a value reads the same as a key that is absent.
    if (v.IsNil()) return std::string();
    if (v.IsString()) return v.AsString();
    if (isCollection(v)) return mismatch(key, "string");
    return value::FormatDefault(v);
}

// A boolean field also takes the YAML 1.1 words, as Go's decoder does for a typed bool.
Result<bool> boolean(const Value& v, std::string_view key) {
    if (v.IsNil()) return false;
    if (v.IsBool()) return v.AsBool();
    // The match is exact: "YES" is true and "Off" is false, while "yEs" or the string "true" falls
    // through to the mismatch.
    if (v.IsString()) {
        static constexpr std::string_view yes[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
        static constexpr std::string_view no[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
        for (auto w : yes)
            if (v.AsString() == w) return true;
        for (auto w : no)
            if (v.AsString() == w) return false;
    }
    return mismatch(key, "bool");
}

// Returns a pointer to the items rather than a copy, valid only while v lives. nil and a list
// without storage both give the shared static vector, so a successful result can be dereferenced
// without a check.
Result<const std::vector<Value>*> list(const Value& v, std::string_view key) {
    static const std::vector<Value> empty;
    if (v.IsNil()) return &empty;
    if (!v.IsList()) return mismatch(key, "a list");
    return v.AsList() ? &v.AsList()->items : &empty;
}

Result<std::vector<std::string>> texts(const Value* v, std::string_view key) {
    std::vector<std::string> out;
    if (!v) return out;
    // The pointer leads into *v or the static vector, not into the temporary Result, so it stays
    // valid for the whole loop. A null item is kept as an empty text and not skipped.
    for (const Value& item : *OSTRA_TRY(list(*v, key))) out.push_back(OSTRA_TRY(text(item, key)));
    return out;
}

// The entries of a mapping field, keys by their text; nil is an empty mapping.
Result<std::vector<std::pair<std::string, const Value*>>> entries(const Value* v,
                                                                  std::string_view key) {
    // Keys are copied, but the values point into v, which must therefore outlive the result.
    std::vector<std::pair<std::string, const Value*>> out;
    if (!v || v->IsNil()) return out;
    if (v->IsMap()) {
        if (v->AsMap())
            for (const auto& [k, item] : v->AsMap()->entries) out.emplace_back(k, &item);
        return out;
    }
    if (!v->IsAnyMap()) return mismatch(key, "a mapping");
    if (v->AsAnyMap()) {
        for (const auto& [k, item] : v->AsAnyMap()->entries) {
            // text would refuse such a key as well, but as a failed string; tested here, the error
            // says that the mapping's keys are at fault.
            if (isCollection(k)) return mismatch(key, "a mapping with text keys");
            // Keys of different types can share one text, such as 1 and "1". Both entries are
            // returned, and the callers, which assign through operator[], keep the later one.
            out.emplace_back(OSTRA_TRY(text(k, key)), &item);
        }
    }
    return out;
}

// The document's top-level mapping; an empty document is an empty one. Text fields take
// numbers as written, so "version: 1.10" stays 1.10.
Result<Value> topMapping(std::string_view source, bool numbersAsText) {
    Value doc = OSTRA_TRY(numbersAsText ? yaml::DecodeNumbersAsText(source) : yaml::Decode(source));
    // member finds nothing in a list or a scalar, so without this check such a document would
    // decode to empty fields instead of an error.
    if (!doc.IsNil() && !doc.IsMap() && !doc.IsAnyMap()) return mismatch("document", "a mapping");
    return doc;
}

Result<std::string> textMember(const Value& m, std::string_view key) {
    const Value* v = member(m, key);
    return v ? text(*v, key) : std::string();
}

// m is the entry read with numbers as text, typed the same entry read with YAML's types,
// which the settings under config keep.
Result<App> decodeApp(const Value& m, const Value& typed) {
    // A nil item passes: no member is found in it, so a null in the apps list becomes an App with
    // all fields empty.
    if (!m.IsNil() && !m.IsMap() && !m.IsAnyMap()) return mismatch("apps item", "an app");
    App app;
    app.Name = OSTRA_TRY(textMember(m, "name"));
    app.Description = OSTRA_TRY(textMember(m, "description"));
    app.Version = OSTRA_TRY(textMember(m, "version"));
    app.Category = OSTRA_TRY(textMember(m, "category"));
    app.Homepage = OSTRA_TRY(textMember(m, "homepage"));
    app.Source = OSTRA_TRY(textMember(m, "source"));
    app.Tags = OSTRA_TRY(texts(member(m, "tags"), "tags"));
    app.Requires = OSTRA_TRY(texts(member(m, "requires"), "requires"));
    for (auto& [k, v] : OSTRA_TRY(entries(member(m, "provides"), "provides")))
        app.Provides[k] = OSTRA_TRY(text(*v, "provides"));
    // Read from typed, so that a setting of 8080 stays a number; in m it would be text.
    for (auto& [k, v] : OSTRA_TRY(entries(member(typed, "config"), "config"))) app.Config[k] = *v;
    return app;
}

// One key and its value as the encoder writes them inside an item of the apps list: the
// item's first key follows "- ", later ones stand under it. Written one at a time, the keys
// keep the entry's field order, which the encoder's sorted mappings would not.
Result<void> appendField(std::string& out, std::string key, Value v) {
    // Encodes a throwaway document of one app with one key and cuts off its start. For name and
    // "x" the text "apps:\n    - name: x\n" loses the 12 characters of head, and "name: x\n" is
    // appended behind the right prefix.
    std::map<std::string, Value, std::less<>> one;
    one.emplace(std::move(key), std::move(v));
    std::map<std::string, Value, std::less<>> doc;
    doc.emplace("apps", Value::MakeList({Value::MakeMap(std::move(one))}));
    std::string text = OSTRA_TRY(yaml::Encode(Value::MakeMap(std::move(doc))));
    constexpr std::string_view head = "apps:\n    - ";
    // The cut depends on the encoder putting four blanks before the dash. Should its layout
    // change, this gives an error instead of damaged YAML.
    if (!text.starts_with(head)) return fail("unexpected layout of an apps item");
    // Both prefixes are six characters wide, so later keys line up with the first. An empty out
    // marks the first key, so each app needs a string of its own.
    out += out.empty() ? "    - " : "      ";
    out.append(text, head.size());
    return {};
}

Value textList(const std::vector<std::string>& items) {
    std::vector<Value> out;
    for (const auto& s : items) out.push_back(Value::String(s));
    return Value::MakeList(std::move(out));
}

// The order of these calls is the order of keys in the file. A new App field needs a call here and
// a line in decodeApp, or it is lost when the catalogue is saved and loaded again.
Result<std::string> encodeApp(const App& app) {
    std::string out;
    OSTRA_CHECK(appendField(out, "name", Value::String(app.Name)));
    OSTRA_CHECK(appendField(out, "description", Value::String(app.Description)));
    OSTRA_CHECK(appendField(out, "version", Value::String(app.Version)));
    OSTRA_CHECK(appendField(out, "category", Value::String(app.Category)));
    OSTRA_CHECK(appendField(out, "homepage", Value::String(app.Homepage)));
    OSTRA_CHECK(appendField(out, "source", Value::String(app.Source)));
    OSTRA_CHECK(appendField(out, "tags", textList(app.Tags)));
    OSTRA_CHECK(appendField(out, "requires", textList(app.Requires)));
    std::map<std::string, Value, std::less<>> provides;
    for (const auto& [k, v] : app.Provides) provides.emplace(k, Value::String(v));
    OSTRA_CHECK(appendField(out, "provides", Value::MakeMap(std::move(provides))));
    OSTRA_CHECK(appendField(out, "config", Value::MakeMap(app.Config)));
    return out;
}

App builtin(std::string name, std::string description, std::string version, std::string category,
            std::string homepage, std::vector<std::string> tags,
            std::vector<std::string> dependencies, std::pair<std::string, std::string> provides) {
    App app;
    app.Name = std::move(name);
    app.Description = std::move(description);
    app.Version = std::move(version);
    app.Category = std::move(category);
    app.Homepage = std::move(homepage);
    // Built from app.Name, since name has already been moved from; for "traefik" the last part is
    // "app-traefik".
    app.Source = "https://github.com/ostra-zirer/app-" + app.Name;
    app.Tags = std::move(tags);
    app.Requires = std::move(dependencies);
    app.Provides.insert(std::move(provides));
    return app;
}

}  // namespace

Result<AppManifest> ParseManifest(std::string_view source) {
    Value m = OSTRA_TRY(topMapping(source, true));
    AppManifest manifest;
    manifest.Name = OSTRA_TRY(textMember(m, "name"));
    manifest.Version = OSTRA_TRY(textMember(m, "version"));
    manifest.Description = OSTRA_TRY(textMember(m, "description"));
    // Without the key the struct's default of false stands, and a nil value gives false as well.
    if (const Value* v = member(m, "install")) manifest.Install = OSTRA_TRY(boolean(*v, "install"));
    manifest.Icon = OSTRA_TRY(textMember(m, "icon"));
    if (const Value* v = member(m, "requires")) {
        for (const Value& item : *OSTRA_TRY(list(*v, "requires"))) {
            // A plain text has no members, so "requires: [postgresql]" would otherwise yield a
            // requirement with an empty name. A nil item is let through and does become one.
            if (!item.IsNil() && !item.IsMap() && !item.IsAnyMap())
                return mismatch("requires item", "a mapping");
            manifest.Requires.push_back({OSTRA_TRY(textMember(item, "name"))});
        }
    }
    // The second pass over the source is made only when there is a config to read. typed must live
    // through the loop, because entries returns pointers into it.
    if (member(m, "config")) {
        Value typed = OSTRA_TRY(topMapping(source, false));
        for (auto& [k, v] : OSTRA_TRY(entries(member(typed, "config"), "config")))
            manifest.Config[k] = *v;
    }
    return manifest;
}

// The name passed in wins and manifest.Name is not looked at. Category, Homepage, Source, Tags and
// Provides have no counterpart in a manifest and stay empty, while Install and Icon are dropped.
App AppFromManifest(const std::string& name, const AppManifest& manifest) {
    App app;
    app.Name = name;
    app.Description = manifest.Description;
    app.Version = manifest.Version;
    for (const Requirement& r : manifest.Requires) app.Requires.push_back(r.Name);
    app.Config = manifest.Config;
    return app;
}

// Decoding errors come back as ParseManifest made them, without the path.
Result<AppManifest> ReadManifest(const std::string& path) {
    std::string source = OSTRA_TRY(readBounded(path, kManifestLimit));
    return ParseManifest(source);
}

// The last argument of each call is the entry's single Provides pair, so "database" maps to
// "postgresql". Config stays empty for all of them.
std::vector<App> BuiltinCatalog() {
    return {
        builtin("nextcloud", "Self-hosted file sync and share platform", "latest", "productivity",
                "https://nextcloud.com", {"files", "sync", "collaboration"}, {"postgresql"},
                {"files", "nextcloud"}),
        builtin("postgresql", "Powerful, open source object-relational database", "15", "database",
                "https://www.postgresql.org", {"database", "sql"}, {}, {"database", "postgresql"}),
        builtin("traefik", "Modern HTTP reverse proxy and load balancer", "v3.0", "infrastructure",
                "https://traefik.io", {"proxy", "loadbalancer", "ingress"}, {},
                {"ingress", "traefik"}),
        builtin("monitoring", "Prometheus and Grafana monitoring stack", "latest", "infrastructure",
                "https://prometheus.io", {"monitoring", "metrics", "alerting"}, {},
                {"monitoring", "prometheus"}),
    };
}

Result<std::string> EncodeCatalog(const std::vector<App>& apps) {
    // The bare header written below would read as a null value; this form keeps apps a list.
    // DecodeCatalog takes either as no apps.
    if (apps.empty()) return std::string("apps: []\n");
    std::string out = "apps:\n";
    for (const App& app : apps) out += OSTRA_TRY(encodeApp(app));
    return out;
}

Result<std::vector<App>> DecodeCatalog(std::string_view source) {
    Value doc = OSTRA_TRY(topMapping(source, true));
    Value typedDoc = OSTRA_TRY(topMapping(source, false));
    std::vector<App> apps;
    const Value* list = member(doc, "apps");
    if (!list || list->IsNil()) return apps;
    if (!list->IsList()) return mismatch("apps", "a list");
    if (!list->AsList()) return apps;
    const auto& items = list->AsList()->items;
    // The code relies on both documents coming from the same source: what was checked on list
    // holds for the typed one too, and index i names the same entry in both.
    const auto& typedItems = member(typedDoc, "apps")->AsList()->items;
    for (size_t i = 0; i < items.size(); ++i)
        apps.push_back(OSTRA_TRY(decodeApp(items[i], typedItems[i])));
    return apps;
}

Result<void> Catalog::LoadCatalog() {
    if (loaded_) return {};
    // A missing, oversized or malformed file all lead to the built-in list, which is then saved
    // over it, so only a failure to save makes the load fail.
    if (!loadFromFile(fsutil::JoinPath(cacheDir_, kCatalogFile))) {
        if (auto r = fetchRemoteCatalog(); !r) return failWrap(r.error(), "failed to load catalog");
    }
    // Set only after success, so a failed load is tried again at the next call.
    loaded_ = true;
    return {};
}

// The pointer leads into apps_ and must not outlive the Catalog. When two entries share a name,
// the first one is returned.
Result<const App*> Catalog::FindApp(std::string_view name) {
    OSTRA_CHECK(LoadCatalog());
    for (const App& app : apps_)
        if (app.Name == name) return &app;
    return fail("app '" + std::string(name) + "' not found in catalog");
}

bool Catalog::IsAppCached(std::string_view name) const {
    return fsutil::Exists(fsutil::JoinPath(cacheDir_, "apps/" + std::string(name) + "/manifest.yaml"));
}

Result<void> Catalog::loadFromFile(const std::string& path) {
    auto source = readBounded(path, kCatalogLimit);
    if (!source) return failWrap(source.error(), "reading catalog file");
    auto apps = DecodeCatalog(*source);
    if (!apps) return failWrap(apps.error(), "parsing catalog YAML");
    // Assigned only once reading and decoding have both succeeded, so a bad file leaves apps_ as
    // it was.
    apps_ = std::move(*apps);
    return {};
}

// The catalogue has no network source yet: the built-in list stands in for it.
Result<void> Catalog::fetchRemoteCatalog() {
    // apps_ is filled before the save, so it holds the built-in list even when saving fails and
    // LoadCatalog returns an error.
    apps_ = BuiltinCatalog();
    return saveCatalogToCache();
}

Result<void> Catalog::saveCatalogToCache() {
    // Encoding comes before any change on disk, so an entry that cannot be encoded leaves the
    // cache untouched.
    auto encoded = EncodeCatalog(apps_);
    if (!encoded) return failWrap(encoded.error(), "marshaling catalog");
    std::string path = fsutil::JoinPath(cacheDir_, kCatalogFile);
    if (auto r = fsutil::MkdirAll(fsutil::DirName(path), 0755); !r) {
        return failWrap(r.error(), "creating cache directory");
    }
    if (auto r = fsutil::WriteFileAtomic(path, *encoded, 0644); !r) {
        return failWrap(r.error(), "writing catalog file");
    }
    return {};
}

// Starts from the built-in names and replaces them only when reading and decoding both succeed;
// errors are dropped. A file that decodes to an empty list counts as usable and gives no names.
std::vector<std::string> PeekCatalogNames(const std::string& cacheDir) {
    std::vector<App> apps = BuiltinCatalog();
    if (!cacheDir.empty()) {
        auto source = readBounded(fsutil::JoinPath(cacheDir, kCatalogFile), kCatalogLimit);
        // Both branches need one type, so a failed read becomes a failed decode, whose empty
        // message is discarded.
        if (auto decoded = source ? DecodeCatalog(*source) : Result<std::vector<App>>(fail(""))) {
            apps = std::move(*decoded);
        }
    }
    std::vector<std::string> names;
    for (const App& app : apps) names.push_back(app.Name);
    return names;
}

}  // namespace ostra::apps
