#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/boot/script.hpp"
#include "api/internal/config/boot.hpp"
#include "api/internal/handlers/download.hpp"
#include "api/internal/handlers/handlers.hpp"
#include "internal/base/text.hpp"

namespace central::handlers {
namespace {

constexpr std::string_view kSchematic =
    "customization:\n"
    "  extraKernelArgs:\n"
    "    - net.ifnames=0\n"
    "  systemExtensions:\n"
    "    officialExtensions:\n"
    "      - siderolabs/gvisor\n"
    "      - siderolabs/intel-ucode";

// Reads the "id" text of the first JSON value, the way a record with one field binds it:
// case-insensitive key, other keys ignored, null leaves it empty.
Result<std::string> schematicID(const std::string& body) {
    size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return fail("EOF");
    char c = body[start];
    if (!(c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
          c == 'f' || c == 'n'))
        return fail(std::string("invalid character '") + c + "' looking for beginning of value");
    auto parsed = json::ParseFirst(body);
    if (!parsed) return std::unexpected(parsed.error());
    const nlohmann::ordered_json& doc = *parsed;
    if (doc.is_null()) return std::string();
    if (!doc.is_object())
        return fail(std::string("json: cannot unmarshal ") +
                    (doc.is_array()     ? "array"
                     : doc.is_string()  ? "string"
                     : doc.is_boolean() ? "bool"
                                        : "number") +
                    " into Go value of type struct { ID string \"json:\\\"id\\\"\" }");
    std::string id;
    const nlohmann::ordered_json* value = nullptr;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() == "id") value = &it.value();
    if (!value)
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.key().size() == 2 && (it.key()[0] | 0x20) == 'i' && (it.key()[1] | 0x20) == 'd')
                value = &it.value();
    if (value && !value->is_null()) {
        if (!value->is_string())
            return fail("json: cannot unmarshal value into Go struct field .id of type string");
        id = value->get<std::string>();
    }
    return id;
}

// Bounds a text that came from the factory and replaces its control characters, so that an error
// built from it is one short line, fit for the log and for a client.
std::string clean(std::string_view text) {
    constexpr size_t kMax = 200;
    std::string out =
        ostra::base::ReplaceControls(text.substr(0, kMax), ostra::base::Layout::Replace);
    if (text.size() > kMax) out += "...";
    return out;
}

// A value for an error text: a JSON string, cleaned.
std::string quoted(std::string_view v) {
    std::string out;
    json::Quote(out, v.substr(0, 100));
    return clean(v.size() > 100 ? out + "..." : out);
}

// Applies the rule ostra applies to the version and schematic id: each becomes one path segment of
// the download addresses, so it must not be able to leave it (nor fill the address and the log: a
// schematic id is 64 characters).
Result<void> checkComponent(std::string_view what, std::string_view v) {
    constexpr size_t kMax = 256;
    if (v.empty()) return fail(std::string(what) + " is empty");
    if (v.size() > kMax)
        return fail(std::string(what) + " is longer than " + std::to_string(kMax) + " bytes");
    if (ostra::base::SteersPathOrAddress(v))
        return fail("invalid " + std::string(what) + ": " + quoted(v));
    return {};
}

// Holds the one asset download there may be at a time, for as long as it lives.
class Busy {
public:
    explicit Busy(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
    ~Busy() {
        if (held_) flag_.store(false);
    }
    bool held() const { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_;
};

}  // namespace

void App::DownloadPXEAssetsHandler(const Request&, Response& res) const {
    auto cfg = Config();
    if (config::IsEmpty(cfg.get())) return server::Error(res, kNoConfiguration, 412);
    // Two downloads would write the same files, and a slow peer would hold a worker each.
    Busy busy(downloading_);
    if (!busy.held()) return server::Error(res, "A download is already running", 409);
    if (auto st = downloadTalosAssets(*cfg); !st) {
        log::Print("Failed to download PXE assets: " + st.error().message());
        return Failure(res, "Failed to download PXE assets", st.error().message());
    }
    json::Writer w;
    w.BeginObject().Key("status").String("downloaded").EndObject();
    server::WriteJSON(res, w.Line());
}

Result<void> App::downloadTalosAssets(const config::Config& cfg) const {
    auto paths = DataManager.GetPaths();
    std::string talosDir = data::JoinPath(paths.AssetsDir, "talos");
    auto archs = config::BootArchitectures(cfg);
    for (auto& arch : archs)
        if (arch != "amd64" && arch != "arm64")
            return fail("cluster.nodes.talos.architectures: unknown architecture " + arch +
                        " (amd64 and arm64 are known)");
    log::Print("Downloading Talos assets to: " + talosDir);
    for (auto& arch : archs)
        if (auto st = file::MkdirAll(data::JoinPath(talosDir, arch), 0755); !st)
            return failWrap(st.error(), "creating assets directory");

    const std::string& version = cfg.Cluster.Nodes.Talos.Version;
    if (auto st = checkComponent("Talos version", version); !st) return st;
    auto answer =
        postText(endpoints_.imageFactory + "/schematics", "text/yaml", std::string(kSchematic));
    if (!answer) return failWrap(answer.error(), "creating Talos schematic");
    auto id = schematicID(*answer);
    if (!id) return fail("decoding schematic response: " + clean(id.error().message()));
    if (auto st = checkComponent("schematic ID", *id); !st)
        return failWrap(st.error(), "decoding schematic response");
    log::Print("Created Talos schematic with ID: " + *id);

    std::string image = endpoints_.pxeFactory + "/image/" + *id + "/" + version;
    // Until every file is of this version, the set is of no known version.
    std::string fetched = FetchedRecordPath(paths.AssetsDir);
    for (auto& arch : archs) {
        // amd64 keeps the error texts it always had; other architectures name themselves.
        std::string what = arch == "amd64" ? "" : arch + " ";
        std::string kernel = image, initramfs = image;
        kernel.append("/kernel-").append(arch);
        initramfs.append("/initramfs-").append(arch).append(".xz");
        if (auto st = downloadFile(kernel, data::JoinPath(talosDir, arch + "/vmlinuz")); !st)
            return failWrap(st.error(), "downloading " + what + "kernel");
        ::unlink(fetched.c_str());
        if (auto st = downloadFile(initramfs, data::JoinPath(talosDir, arch + "/initramfs.xz")); !st)
            return failWrap(st.error(), "downloading " + what + "initramfs");
    }
    {
        json::Writer w;
        w.BeginObject().Key("schematic").String(*id).Key("version").String(version).EndObject();
        if (auto st = file::WriteAtomic(fetched, w.Line(), 0644); !st)
            return failWrap(st.error(), "recording the fetched version");
    }
    if (auto st = file::WriteAtomic(data::JoinPath(talosDir, "boot.ipxe"), boot::Script(cfg), 0644);
        !st)
        return failWrap(st.error(), "writing boot script");

    const std::string& tftpDir = paths.TftpDir;
    if (auto st = file::MkdirAll(tftpDir, 0755); !st)
        return failWrap(st.error(), "creating tftp directory");
    const std::pair<const char*, const char*> loaders[] = {
        {"/ipxe.efi", "ipxe.efi"},
        {"/undionly.kpxe", "undionly.kpxe"},
        {"/arm64-efi/ipxe.efi", "ipxe-arm64.efi"}};
    for (auto& [path, name] : loaders) {
        std::string url = endpoints_.ipxe + path;
        if (auto st = downloadFile(url, data::JoinPath(tftpDir, name)); !st)
            return failWrap(st.error(), "downloading " + url);
    }
    log::Print("Successfully downloaded PXE assets");
    return {};
}

}  // namespace central::handlers
