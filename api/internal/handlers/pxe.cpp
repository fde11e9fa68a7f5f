#include <nlohmann/json.hpp>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/boot/script.hpp"
#include "api/internal/config/boot.hpp"
#include "api/internal/handlers/download.hpp"
#include "api/internal/handlers/handlers.hpp"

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

// schematicID reads the "id" text of the first JSON value, the way a record with one
// field binds it: case-insensitive key, other keys ignored, null leaves it empty.
Result<std::string> schematicID(const std::string& body) {
    size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return fail("EOF");
    char c = body[start];
    if (!(c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'))
        return fail(std::string("invalid character '") + c + "' looking for beginning of value");
    auto parsed = json::ParseFirst(body);
    if (!parsed) return std::unexpected(parsed.error());
    const nlohmann::ordered_json& doc = *parsed;
    if (doc.is_null()) return std::string();
    if (!doc.is_object()) return fail(std::string("json: cannot unmarshal ") + (doc.is_array() ? "array" : doc.is_string() ? "string" : doc.is_boolean() ? "bool" : "number") + " into Go value of type struct { ID string \"json:\\\"id\\\"\" }");
    std::string id;
    const nlohmann::ordered_json* value = nullptr;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() == "id") value = &it.value();
    if (!value)
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.key().size() == 2 && (it.key()[0] | 0x20) == 'i' && (it.key()[1] | 0x20) == 'd') value = &it.value();
    if (value && !value->is_null()) {
        if (!value->is_string()) return fail("json: cannot unmarshal value into Go struct field .id of type string");
        id = value->get<std::string>();
    }
    return id;
}

}  // namespace

void App::DownloadPXEAssetsHandler(const Request&, Response& res) const {
    auto cfg = Config();
    if (config::IsEmpty(cfg.get())) return server::Error(res, kNoConfiguration, 412);
    if (auto st = downloadTalosAssets(*cfg); !st) {
        log::Print("Failed to download PXE assets: " + st.error().message);
        return server::Error(res, "Failed to download PXE assets", 500);
    }
    json::Writer w;
    w.BeginObject().Key("status").String("downloaded").EndObject();
    server::WriteJSON(res, w.Line());
}

Status App::downloadTalosAssets(const config::Config& cfg) const {
    auto paths = DataManager.GetPaths();
    std::string talosDir = data::Join(paths.AssetsDir, "talos");
    auto archs = config::BootArchitectures(cfg);
    for (auto& arch : archs)
        if (arch != "amd64" && arch != "arm64")
            return fail("cluster.nodes.talos.architectures: unknown architecture " + arch +
                        " (amd64 and arm64 are known)");
    log::Print("Downloading Talos assets to: " + talosDir);
    for (auto& arch : archs)
        if (auto st = file::MkdirAll(data::Join(talosDir, arch), 0755); !st)
            return wrap(st.error(), "creating assets directory");

    auto answer = postText(endpoints_.imageFactory + "/schematics", "text/yaml", std::string(kSchematic));
    if (!answer) return wrap(answer.error(), "creating Talos schematic");
    auto id = schematicID(*answer);
    if (!id) return wrap(id.error(), "decoding schematic response");
    log::Print("Created Talos schematic with ID: " + *id);

    const std::string& version = cfg.Cluster.Nodes.Talos.Version;
    std::string image = endpoints_.pxeFactory + "/image/" + *id + "/" + version;
    for (auto& arch : archs) {
        // amd64 keeps the error texts it always had; other architectures name themselves.
        std::string what = arch == "amd64" ? "" : arch + " ";
        std::string kernel = image, initramfs = image;
        kernel.append("/kernel-").append(arch);
        initramfs.append("/initramfs-").append(arch).append(".xz");
        if (auto st = downloadFile(kernel, data::Join(talosDir, arch + "/vmlinuz")); !st)
            return wrap(st.error(), "downloading " + what + "kernel");
        if (auto st = downloadFile(initramfs, data::Join(talosDir, arch + "/initramfs.xz")); !st)
            return wrap(st.error(), "downloading " + what + "initramfs");
    }
    if (auto st = file::WriteAtomic(data::Join(talosDir, "boot.ipxe"), boot::Script(cfg), 0644);
        !st)
        return wrap(st.error(), "writing boot script");

    const std::string& tftpDir = paths.TftpDir;
    if (auto st = file::MkdirAll(tftpDir, 0755); !st) return wrap(st.error(), "creating tftp directory");
    const std::pair<const char*, const char*> loaders[] = {
        {"/ipxe.efi", "ipxe.efi"}, {"/undionly.kpxe", "undionly.kpxe"}, {"/arm64-efi/ipxe.efi", "ipxe-arm64.efi"}};
    for (auto& [path, name] : loaders) {
        std::string url = endpoints_.ipxe + path;
        if (auto st = downloadFile(url, data::Join(tftpDir, name)); !st) return wrap(st.error(), "downloading " + url);
    }
    log::Print("Successfully downloaded PXE assets");
    return {};
}

}  // namespace central::handlers
