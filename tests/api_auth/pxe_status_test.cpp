// GET /api/v1/pxe/status through the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "fixture.hpp"
#include "harness.hpp"

namespace apitest {
namespace {

// Starts the server, fills its assets folder step by step and compares the status answer after
// each step. The order of this list is the order expected in the answer. entry builds the JSON
// expected for one asset, and place writes a file with the fixed time that entry expects. The
// vector some has to change in step with the files on disk.
const std::vector<std::string> kAssets = {"talos/amd64/vmlinuz", "talos/amd64/initramfs.xz",
                                          "talos/boot.ipxe",     "tftp/ipxe.efi",
                                          "tftp/undionly.kpxe",  "tftp/ipxe-arm64.efi"};

// The text is compared byte for byte, so the order of the keys matters. A missing asset has a null
// time and size 0.
std::string entry(const std::string& path, bool exists, size_t size = 0) {
    return std::string("{\"exists\":") + (exists ? "true" : "false") +
           ",\"modified\":" + (exists ? "\"2026-12-21T13:00:00Z\"" : "null") + ",\"path\":\"" +
           path + "\",\"size\":" + std::to_string(size) + "}";
}

// The time is set after the write, since writing would set it to the present.
void place(const std::string& assets, const std::string& rel, const std::string& data) {
    std::string path = assets + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, data);
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. timegm reads the fields as
    // UTC, which matches the "Z" in entry in whatever zone the test runs.
    tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = 21, tm.tm_hour = 13;
    timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(PXEStatus, ListsTheSixAssetsAndWhetherTheSetIsComplete) {
    Running s;
    std::string assets = s.Data() + "/assets";
    // The files below were fetched for the configured version.
    WriteFile(assets + "/fetched.json", "{\"schematic\":\"abc\",\"version\":\"v1.7.0\"}\n");
    auto expect = [&](const std::vector<std::string>& entries, bool complete) {
        auto r = s.Do("GET", "/api/v1/pxe/status");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        std::string want = "{\"assets\":[";
        for (size_t i = 0; i < entries.size(); ++i) want += (i ? "," : "") + entries[i];
        want += "],\"boot\":{";
        // The start and the end are compared separately, which leaves the content of the boot
        // object open.
        EXPECT_TRUE(r.body.starts_with(want)) << r.body;
        std::string tail = std::string("},\"complete\":") + (complete ? "true" : "false") +
                           ",\"schematic\":\"abc\",\"stale\":false,\"version\":\"v1.7.0\"}\n";
        EXPECT_TRUE(r.body.ends_with(tail)) << r.body;
    };
    std::vector<std::string> none;
    for (auto& a : kAssets) none.push_back(entry(a, false));
    expect(none, false);

    // All six, one of them empty: not complete. A directory in a file's place does not count.
    std::vector<std::string> some;
    for (size_t i = 0; i < kAssets.size(); ++i) {
        // The sizes differ, 1, 2, 0, 4, 5 and 6 bytes, so a size reported for the wrong asset
        // shows up.
        place(assets, kAssets[i], i == 2 ? "" : std::string(i + 1, 'x'));
        some.push_back(entry(kAssets[i], true, i == 2 ? 0 : i + 1));
    }
    expect(some, false);
    place(assets, kAssets[2], "boot");
    some[2] = entry(kAssets[2], true, 4);
    expect(some, true);
    // The directory must be reported like a missing file, and the set stops being complete.
    std::filesystem::remove(assets + "/" + kAssets[5]);
    std::filesystem::create_directories(assets + "/" + kAssets[5]);
    some[5] = entry(kAssets[5], false);
    expect(some, false);
    // A GET on the download route still goes to the static files.
    EXPECT_EQ(s.Do("GET", "/api/v1/pxe/assets").status, 404);
}

}  // namespace
}  // namespace apitest
