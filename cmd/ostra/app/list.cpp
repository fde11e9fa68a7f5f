// ostra app list

#include <sys/stat.h>

#include <locale.h>
#include <wctype.h>

#include <cerrno>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/apps/catalog.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/json.hpp"
#include "internal/strconv/utf8.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

// A structured form chosen through output takes precedence; format is looked at only when output
// leaves the plain text form, and verbose only affects the table.
struct ListOptions {
    std::string search;
    bool verbose = false;
    std::string format = "table";  // --format, the older way to ask for json or yaml
    std::string output;
};

using fsutil::JoinPath;

// One row of the listing. All fields but the last two come from the installation's manifest;
// InstalledVersion comes from the project's own copy and can be empty even when Installed is true,
// so test Installed to learn whether the app is there.
struct AppInfo {
    std::string Name;
    std::string Version;
    std::string Description;
    std::string Icon;
    std::vector<std::string> Requires;
    bool Installed = false;
    std::string InstalledVersion;
};

// stat follows symbolic links, so a link to a directory counts as one. Any failure, including a
// missing path, gives false.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Builds one entry for each subdirectory of appsDir whose manifest can be read and is marked
// installable, in the order ReadDirNames gives. An empty projectAppsDir is allowed and leaves
// every app marked as not installed.
Result<std::vector<AppInfo>> getInstallableApps(const std::string& appsDir,
                                                const std::string& projectAppsDir) {
    auto names = fsutil::ReadDirNames(appsDir);
    if (!names) return failWrap(names.error(), "reading apps directory");
    std::vector<AppInfo> apps;
    for (const std::string& entry : *names) {
        std::string dir = JoinPath(appsDir, entry);
        if (!isDirectory(dir)) continue;
        auto manifest = apps::ReadManifest(JoinPath(dir, "manifest.yaml"));
        // A directory with an unreadable manifest is skipped without a message, so one broken app
        // does not stop the listing.
        if (!manifest || !manifest->Install) continue;
        AppInfo info{manifest->Name,
                     manifest->Version,
                     manifest->Description,
                     manifest->Icon,
                     {},
                     false,
                     {}};
        // Only the names of the required apps are kept; the rest of each entry is not shown in any
        // output form.
        for (const auto& r : manifest->Requires) info.Requires.push_back(r.Name);
        if (!projectAppsDir.empty()) {
            // Looked up by the installation's directory name, not the manifest's name.
            auto installed = apps::ReadManifest(JoinPath(projectAppsDir, entry + "/manifest.yaml"));
            // A manifest that can be read in the project is what makes an app installed; a
            // directory without one does not count.
            if (installed) {
                info.Installed = true;
                info.InstalledVersion = installed->Version;
            }
        }
        apps.push_back(std::move(info));
    }
    return apps;
}

// Unicode lower case, as the search compares (ASCII without a locale, the rest through the
// C library's UTF-8 tables).
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Created on the first call and kept for the life of the process. If the locale cannot be made
    // the handle is null, and characters outside ASCII pass through unchanged.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s.front());
        if (c < 0x80) {
            // ASCII capitals lie 32 below their small letters: 'A' is 65 and becomes 97, 'a'.
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            s.remove_prefix(1);
            continue;
        }
        strconv::Rune r = strconv::DecodeRune(s);
        char32_t l =
            utf8 ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(r.rune), utf8)) : r.rune;
        strconv::AppendRune(out, l);
        // The loop ends because each pass shortens s, by one byte for ASCII or by the decoded
        // width otherwise, so that width must not be zero while bytes remain.
        s.remove_prefix(r.width);
    }
    return out;
}

// Keeps the apps whose name or description contains the query anywhere, ignoring case, in their
// original order. The query is one plain substring, spaces included, not a list of words. An empty
// query would match every app.
std::vector<AppInfo> filterApps(const std::vector<AppInfo>& apps, const std::string& query) {
    std::string q = lower(query);
    std::vector<AppInfo> kept;
    for (const AppInfo& app : apps) {
        if (lower(app.Name).find(q) != std::string::npos ||
            lower(app.Description).find(q) != std::string::npos) {
            kept.push_back(app);
        }
    }
    return kept;
}

// Left-aligned in width characters (not bytes), as the table counts them.
std::string pad(std::string_view s, size_t width) {
    // Counts characters by decoding one at a time. "café" is 5 bytes but 4 characters, so a width
    // of 10 adds 6 spaces. Text already as wide as the column or wider is returned whole, never
    // shortened.
    size_t chars = 0;
    for (std::string_view rest = s; !rest.empty(); ++chars)
        rest.remove_prefix(strconv::DecodeRune(rest).width);
    std::string out(s);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

// Longer than limit bytes: the first keep bytes, backed off to a character boundary, and "...".
std::string cut(const std::string& s, size_t limit, size_t keep) {
    if (s.size() <= limit) return s;
    // keep must not exceed limit, so that s[keep] exists for any string that gets this far. Bytes
    // of the form 10xxxxxx continue a character, and a character has at most three of them, hence
    // the three steps back. With keep 12 and a three-byte character at bytes 11 to 13, end moves
    // from 12 to 11 and the result is 14 bytes long.
    size_t end = keep;
    for (size_t back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++back)
        --end;
    if ((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end = keep;  // not UTF-8 here anyway
    return s.substr(0, end) + "...";
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives an empty
        // string and a single item stands alone.
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// Prints one line of the table, with a space between columns. Headings, rules and apps all pass
// through here, which keeps them aligned.
void printRow(const std::vector<std::string>& columns, bool verboseForm) {
    static constexpr size_t widths[] = {15, 10, 12, 40, 15};
    // Columns from this index on are written without padding, so the last column leaves no
    // trailing spaces. The value must not exceed the five entries of widths.
    size_t padded = verboseForm ? 5 : 3;
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) line += ' ';
        line += i < padded ? pad(columns[i], widths[i]) : columns[i];
    }
    line += '\n';
    // The line is passed as an argument, not as the format, because manifest text may contain
    // percent signs.
    output::Printf("%s", line.c_str());
}

Result<void> outputTable(const std::vector<AppInfo>& apps, bool verboseForm) {
    output::Header(verboseForm ? "Available Ostra Zirer Apps (verbose)"
                               : "Available Ostra Zirer Apps");
    if (verboseForm) {
        printRow({"NAME", "VERSION", "INSTALLED", "DESCRIPTION", "REQUIRES", "ICON"}, true);
        printRow({"----", "-------", "---------", "-----------", "--------", "----"}, true);
    } else {
        printRow({"NAME", "VERSION", "INSTALLED", "DESCRIPTION"}, false);
        printRow({"----", "-------", "---------", "-----------"}, false);
    }
    for (const AppInfo& app : apps) {
        // An installed app whose manifest gives no version shows an empty cell here, not "NO".
        std::string installed = app.Installed ? app.InstalledVersion : "NO";
        if (verboseForm) {
            // The limits count the dots: 12 bytes and "..." fill the 15 of the REQUIRES column.
            // The description is not cut in this form, so a long one pushes the columns after it
            // to the right.
            printRow({app.Name, app.Version, installed, app.Description,
                      cut(join(app.Requires, ","), 15, 12), cut(app.Icon, 30, 27)},
                     true);
        } else {
            printRow({app.Name, app.Version, installed, cut(app.Description, 40, 37)}, false);
        }
    }
    output::Info("");
    output::Info("Total installable apps: " + std::to_string(apps.size()));
    output::Info("");
    output::Info("Usage:");
    output::Info("  ostra app fetch <app>    # Fetch app template to project");
    output::Info("  ostra app deploy <app>   # Deploy app to Kubernetes");
    return {};
}

// The result includes the surrounding quotes, so callers put it straight after a key.
std::string jsonString(std::string_view s) {
    std::string out;
    strconv::AppendJSONString(out, s, {});
    return out;
}

// Writes the older --format json shape by hand, with a fixed key order and indentation. Here
// installed is a string, the version or "NO", and absent values appear as empty strings;
// outputDocument has a different shape. runList returns before this point when there are no apps.
Result<void> outputJSON(const std::vector<AppInfo>& apps) {
    std::string out = "{\n  \"apps\": [\n";
    for (size_t i = 0; i < apps.size(); ++i) {
        const AppInfo& app = apps[i];
        out += "    {\n";
        out += "      \"name\": " + jsonString(app.Name) + ",\n";
        out += "      \"version\": " + jsonString(app.Version) + ",\n";
        out += "      \"description\": " + jsonString(app.Description) + ",\n";
        out += "      \"icon\": " + jsonString(app.Icon) + ",\n";
        out += "      \"requires\": [";
        // The separator precedes each entry but the first, so an app without requirements gets
        // "[]".
        for (size_t r = 0; r < app.Requires.size(); ++r)
            out += (r ? ", " : "") + jsonString(app.Requires[r]);
        out += "],\n";
        out += "      \"installed\": " + jsonString(app.Installed ? app.InstalledVersion : "NO") +
               ",\n";
        out += "      \"installed_version\": " + jsonString(app.InstalledVersion) + "\n";
        // JSON allows no comma after the last element, so the final object closes without one.
        out += i + 1 < apps.size() ? "    },\n" : "    }\n";
    }
    out += "  ],\n  \"total\": " + std::to_string(apps.size()) + "\n}\n";
    output::Printf("%s", out.c_str());
    return {};
}

// Plain when a YAML reader gets the same text back, else double-quoted with JSON escapes.
std::string yamlScalar(const std::string& s) {
    auto plain = yaml::Encode(value::Value::String(s));
    // The encoder's output must be the text itself plus one line break: "redis" is 5 bytes and has
    // to come back as 6. If the encoder adds quotes or escapes, the size or the beginning differs
    // and the quoted form is used.
    if (plain && plain->size() == s.size() + 1 && plain->starts_with(s) && plain->back() == '\n')
        return s;
    return jsonString(s);
}

// Writes the older --format yaml shape. Unlike the JSON form, it leaves out installed_version,
// icon and requires when they are empty, so a reader must treat those keys as optional.
Result<void> outputYAML(const std::vector<AppInfo>& apps) {
    std::string out = "apps:\n";
    for (const AppInfo& app : apps) {
        out += "- name: " + yamlScalar(app.Name) + "\n";
        out += "  version: " + yamlScalar(app.Version) + "\n";
        out += "  description: " + yamlScalar(app.Description) + "\n";
        // "NO" is written bare, without passing through yamlScalar, while a version is quoted when
        // it needs to be.
        out += "  installed: " +
               (app.Installed ? yamlScalar(app.InstalledVersion) : std::string("NO")) + "\n";
        if (!app.InstalledVersion.empty())
            out += "  installed_version: " + yamlScalar(app.InstalledVersion) + "\n";
        if (!app.Icon.empty()) out += "  icon: " + yamlScalar(app.Icon) + "\n";
        if (!app.Requires.empty()) {
            out += "  requires:\n";
            for (const auto& r : app.Requires) out += "    - " + yamlScalar(r) + "\n";
        }
    }
    output::Printf("%s", out.c_str());
    return {};
}

// The -o form: the documented shape, with a real boolean for installed.
Result<void> outputDocument(const std::vector<AppInfo>& apps, OutputFormat format) {
    std::vector<value::Value> items;
    items.reserve(apps.size());
    for (const AppInfo& app : apps) {
        std::vector<value::Value> required;
        required.reserve(app.Requires.size());
        for (const auto& r : app.Requires) required.push_back(text(r));
        // Unlike the older forms, an app that is not installed gets a null installed_version,
        // which keeps it apart from an installed app whose version is empty.
        items.push_back(object(
            {{"name", text(app.Name)},
             {"version", text(app.Version)},
             {"description", text(app.Description)},
             {"icon", textOrNull(app.Icon)},
             {"requires", list(std::move(required))},
             {"installed", value::Value::Bool(app.Installed)},
             {"installed_version", app.Installed ? text(app.InstalledVersion) : value::Value()}}));
    }
    return writeDocument(object({{"apps", list(std::move(items))},
                                 {"total", value::Value::Int(static_cast<int64_t>(apps.size()))}}),
                         format);
}

Result<void> runList(const ListOptions& o, const std::vector<std::string>&) {
    // The output form is settled first, so an error in it ends the command before any app is read.
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    environment::Environment env = environment::Environment::New();
    // Only the installation is required, not a project, so apps can be listed outside one.
    OSTRA_CHECK(env.RequiresInstallation());
    std::string appsDir = JoinPath(env.OCRoot(), "apps");
    struct stat st {};
    if (::stat(appsDir.c_str(), &st) != 0 && errno == ENOENT)
        return fail("apps directory not found at " + appsDir);
    auto apps = getInstallableApps(appsDir, env.AppsDir());
    if (!apps) return failWrap(apps.error(), "failed to read apps");
    // The filter runs before the output form is chosen, so the totals count only the matching
    // apps.
    if (!o.search.empty()) *apps = filterApps(*apps, o.search);
    if (format != OutputFormat::Text) {
        // A script gets an empty list, not nothing at all.
        if (apps->empty()) output::Warning("No applications found matching criteria");
        return outputDocument(*apps, format);
    }
    if (apps->empty()) {
        output::Warning("No applications found matching criteria");
        return {};
    }
    // Any other value of --format, not just "table", falls through to the table.
    if (o.format == "json") return outputJSON(*apps);
    if (o.format == "yaml") return outputYAML(*apps);
    return outputTable(*apps, o.verbose);
}

}  // namespace

CommandPtr newListCommand() {
    auto cmd = makeCommand(
        "list", "List available applications",
        "List all available Ostra Zirer apps with their metadata.\n\n"
        "This command shows applications from the Ostra Zirer installation directory.\n"
        "Apps are read from OC_ROOT/apps and filtered to show only installable ones.\n\n"
        "Examples:\n"
        "  ostra app list\n"
        "  ostra app list --search database\n"
        "  ostra app list --verbose\n"
        "  ostra app list -o json");
    // The flags below write into this object, and runList receives it once they are parsed.
    auto& o = bindOptions<ListOptions>(*cmd, runList);
    cmd->Flags().StringVar(&o.search, "search", 0, "",
                           "search applications by name or description");
    cmd->Flags().BoolVar(&o.verbose, "verbose", 'v', false,
                         "show additional metadata (icon, requires)");
    cmd->Flags().StringVar(&o.format, "format", 0, "table", "output format: table, json, yaml");
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    addOutputFlag(*cmd, &o.output);
    return cmd;
}

}  // namespace ostra::cmd
