#include <sys/stat.h>

#include <ctime>

#include "api/internal/base/json.hpp"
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

}  // namespace

void App::PXEStatusHandler(const Request&, Response& res) const {
    std::string assets = DataManager.GetPaths().AssetsDir;
    json::Writer w;
    w.BeginObject().Key("assets").BeginArray();
    bool complete = true;
    for (std::string_view rel : kBootAssets) {
        struct stat st{};
        // Only a regular file (or a link to one) counts as the asset.
        bool exists = ::stat((assets + "/" + std::string(rel)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        complete = complete && exists && st.st_size > 0;
        w.BeginObject().Key("exists").Bool(exists).Key("modified");
        if (exists) w.String(rfc3339UTC(st.st_mtime));
        else w.Null();
        w.Key("path").String(rel).Key("size").Int(exists ? st.st_size : 0).EndObject();
    }
    w.EndArray().Key("complete").Bool(complete).EndObject();
    server::WriteJSON(res, w.Line());
}

}  // namespace central::handlers
