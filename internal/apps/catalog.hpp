#pragma once
// The application catalogue (catalog.yaml in the project cache, or the built-in list) and the
// manifest.yaml every application template carries.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::apps {

// One catalogue entry; catalog.yaml writes its fields in this order.
struct App {
    std::string Name;
    std::string Description;
    std::string Version;
    std::string Category;
    std::string Homepage;
    std::string Source;
    std::vector<std::string> Tags;
    std::vector<std::string> Requires;
    std::map<std::string, std::string> Provides;
    std::map<std::string, value::Value, std::less<>> Config;  // defaults for apps.<name>
};

struct Requirement {
    std::string Name;
};

// The keys of manifest.yaml that the commands read; a missing key is the empty value.
struct AppManifest {
    std::string Name;
    std::string Version;
    std::string Description;
    bool Install = false;
    std::string Icon;
    std::vector<Requirement> Requires;
    // Defaults for apps.<name>, with YAML's own types.
    std::map<std::string, value::Value, std::less<>> Config;
};

// Decodes manifest text the way a struct is filled from YAML: scalars into text fields by
// their written form, YAML 1.1 yes/no words into the boolean; a value of the wrong shape
// is an error.
Result<AppManifest> ParseManifest(std::string_view text);
// Reads and decodes path.
Result<AppManifest> ReadManifest(const std::string& path);

// The catalogue entry an installation manifest describes, under the directory's name.
App AppFromManifest(const std::string& name, const AppManifest& manifest);
// The secrets paths a manifest's requiredSecrets lists (scalars by their text form; a null
// entry is the empty path). None when the key is absent.
Result<std::vector<std::string>> RequiredSecrets(std::string_view manifestText);

// The four entries used when the cache holds no usable catalog.yaml.
std::vector<App> BuiltinCatalog();

// catalog.yaml's text for apps: every entry with all ten keys, empty ones included.
Result<std::string> EncodeCatalog(const std::vector<App>& apps);
// The apps list of catalog.yaml's text; a document without the key gives an empty list.
Result<std::vector<App>> DecodeCatalog(std::string_view text);

class Catalog {
public:
    explicit Catalog(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}

    // Loads catalog.yaml once; an unusable file is replaced by the built-in list.
    Result<void> LoadCatalog();
    // The entry named exactly name.
    Result<const App*> FindApp(std::string_view name);
    // Whether the cache holds the template's manifest; does not load the catalogue.
    bool IsAppCached(std::string_view name) const;

    const std::vector<App>& Apps() const { return apps_; }

private:
    Result<void> loadFromFile(const std::string& path);
    Result<void> fetchRemoteCatalog();
    Result<void> saveCatalogToCache();

    std::string cacheDir_;
    std::vector<App> apps_;
    bool loaded_ = false;
};

inline Catalog NewCatalog(std::string cacheDir) { return Catalog(std::move(cacheDir)); }

// The catalogue's names without writing anything: catalog.yaml when it is usable, else the
// built-in list. For shell completion, which must leave the project as it is.
std::vector<std::string> PeekCatalogNames(const std::string& cacheDir);

}  // namespace ostra::apps
