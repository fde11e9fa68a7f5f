#include <sys/stat.h>

#include <ctime>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/handlers/handlers.hpp"

namespace central::handlers {
namespace {

// The files a network boot needs, relative to the assets directory; the TFTP loaders
// keep their "tftp/" names here wherever the TFTP root lies.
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

std::string_view stateName(BootListener::State s) {
    switch (s) {
        case BootListener::State::Listening: return "listening";
        case BootListener::State::Off: return "off";
        case BootListener::State::Failed: return "failed";
        case BootListener::State::NotStarted: break;
    }
    return "not started";
}

bool sameListen(const config::BootListen& a, const config::BootListen& b) {
    return a.off == b.off && (a.off || (a.host == b.host && a.port == b.port));
}

// Reads the record of the version and schematic the kernel and initramfs were fetched for; empty
// texts when there is none.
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
    return data::JoinPath(assetsDir, "fetched.json");
}

void App::PXEStatusHandler(const Request&, Response& res) const {
    auto paths = DataManager.GetPaths();
    auto cfg = Config();
    auto [version, schematic] = fetched(paths.AssetsDir);
    std::vector<std::string> archs =
        cfg ? config::BootArchitectures(*cfg) : std::vector<std::string>{"amd64"};
    std::vector<std::pair<std::string, std::string>> files;  // shown path, file on disk
    for (std::string_view rel : kBootAssets) {
        std::string shown(rel);
        std::string disk = rel.starts_with("tftp/") ? data::JoinPath(paths.TftpDir, shown.substr(5))
                                                    : data::JoinPath(paths.AssetsDir, shown);
        files.emplace_back(shown, disk);
    }
    for (auto& arch : archs) {
        if (arch == "amd64") continue;
        for (std::string_view name : {"vmlinuz", "initramfs.xz"}) {
            std::string shown = "talos/";
            shown.append(arch).append("/").append(name);
            files.emplace_back(shown, data::JoinPath(paths.AssetsDir, shown));
        }
    }

    json::Writer w;
    w.BeginObject().Key("assets").BeginArray();
    bool complete = true;
    bool talos = false;  // a kernel or initramfs is there
    for (auto& [shown, disk] : files) {
        struct stat st {};
        // Only a regular file (or a link to one) counts as the asset.
        bool exists = ::stat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        complete = complete && exists && st.st_size > 0;
        if (exists && shown.starts_with("talos/") && shown != "talos/boot.ipxe") talos = true;
        w.BeginObject().Key("exists").Bool(exists).Key("modified");
        if (exists)
            w.String(rfc3339UTC(st.st_mtime));
        else
            w.Null();
        w.Key("path").String(shown).Key("size").Int(exists ? st.st_size : 0).EndObject();
    }
    w.EndArray();
    // Files of another Talos version than the configuration names do not boot its nodes.
    bool stale = talos && cfg && !cfg->Cluster.Nodes.Talos.Version.empty() &&
                 version != cfg->Cluster.Nodes.Talos.Version;
    complete = complete && !stale;

    // What a node booting now would meet: the listener, the URL dnsmasq hands out, the file dnsmasq
    // reads.
    bool configured = !config::IsEmpty(cfg.get());
    bool pending = false;
    if (cfg) {
        auto wanted = config::ParseBootListen(*cfg);
        pending = wanted && (!Boot.hadConfig || !sameListen(*wanted, Boot.planned));
    }
    bool written = false, current = false;
    if (auto text = file::ReadAll(paths.DnsmasqConf)) {
        written = true;
        current = configured && *text == DnsmasqManager.Generate(*cfg);
    }
    bool serving =
        Boot.state == BootListener::State::Listening || Boot.state == BootListener::State::Off;
    // Keys in alphabetical order, as in every object the server builds.
    w.Key("boot").BeginObject();
    w.Key("architectures").BeginArray();
    for (auto& a : archs) w.String(a);
    w.EndArray();
    w.Key("dnsmasq").BeginObject().Key("current").Bool(current).Key("path").String(
        paths.DnsmasqConf);
    w.Key("written").Bool(written).EndObject();
    w.Key("listener")
        .BeginObject()
        .Key("address")
        .String(Boot.address)
        .Key("reason")
        .String(Boot.reason);
    w.Key("restartPending").Bool(pending).Key("state").String(stateName(Boot.state)).EndObject();
    w.Key("ready").Bool(configured && complete && serving && !pending && current);
    w.Key("url");
    if (configured)
        w.String("http://" + config::BootURLHost(*cfg) + "/boot.ipxe");
    else
        w.Null();
    w.EndObject();
    w.Key("complete").Bool(complete);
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
