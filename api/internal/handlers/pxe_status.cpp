#include <sys/stat.h>

#include <ctime>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/handlers/handlers.hpp"

namespace central::handlers {
namespace {

// The six files a network boot needs, relative to the assets directory.
constexpr std::string_view kBootAssets[] = {
    "talos/amd64/vmlinuz", "talos/amd64/initramfs.xz", "talos/boot.ipxe",
    "tftp/ipxe.efi",       "tftp/undionly.kpxe",       "tftp/ipxe-arm64.efi",
};

std::string rfc3339UTC(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// fetched reads the record of the version and schematic the kernel and initramfs were
// fetched for; empty texts when there is none.
std::pair<std::string, std::string> fetched(const std::string& assets) {
    struct stat st {};
    std::string path = FetchedRecordPath(assets);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return {};
    auto text = file::ReadAll(path);
    if (!text) return {};
    auto doc = central::json::ParseFirst(*text);
    if (!doc || !doc->is_object()) return {};
    auto take = [&](const char* key) {
        auto it = doc->find(key);
        return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return {take("version"), take("schematic")};
}

}  // namespace

std::string FetchedRecordPath(const std::string& assetsDir) {
    return data::Join(assetsDir, "fetched.json");
}

void App::PXEStatusHandler(const Request&, Response& res) const {
    std::string assets = DataManager.GetPaths().AssetsDir;
    auto cfg = Config();
    auto [version, schematic] = fetched(assets);
    json::Writer w;
    w.BeginObject().Key("assets").BeginArray();
    bool complete = true;
    bool talos = false;  // a kernel or initramfs is there
    for (std::string_view rel : kBootAssets) {
        struct stat st{};
        // Only a regular file (or a link to one) counts as the asset.
        bool exists = ::stat((assets + "/" + std::string(rel)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        complete = complete && exists && st.st_size > 0;
        if (exists && rel.starts_with("talos/amd64/")) talos = true;
        w.BeginObject().Key("exists").Bool(exists).Key("modified");
        if (exists) w.String(rfc3339UTC(st.st_mtime));
        else w.Null();
        w.Key("path").String(rel).Key("size").Int(exists ? st.st_size : 0).EndObject();
    }
    // Files of another Talos version than the configuration names do not boot its nodes.
    bool stale = talos && cfg && !cfg->Cluster.Nodes.Talos.Version.empty() &&
                 version != cfg->Cluster.Nodes.Talos.Version;
    w.EndArray().Key("complete").Bool(complete && !stale);
    w.Key("schematic");
    if (schematic.empty())
        w.Null();
    else
        w.String(schematic);
    w.Key("stale").Bool(stale).Key("version");
    if (version.empty())
        w.Null();
    else
        w.String(version);
    w.EndObject();
    server::WriteJSON(res, w.Line());
}

}  // namespace central::handlers
