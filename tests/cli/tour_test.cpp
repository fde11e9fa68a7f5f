// The README's tour, run as written by bash in a fresh directory: the built ostra, recording
// fakes for kubectl and talosctl first on PATH, the real restic on a local repository.

#include <gmock/gmock.h>

#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

using ::testing::HasSubstr;

// The first sh block after the heading.
std::string shBlockAfter(const std::string& text, const std::string& heading) {
    size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    size_t start = text.find("```sh\n", at);
    if (start == std::string::npos) return "";
    start += 6;
    return text.substr(start, text.find("```", start) - start);
}

class Tour : public external::testing::FakeTools {};

TEST_F(Tour, ReadmeTourWorksLineForLine) {
    std::string tour = shBlockAfter(readFile(std::string(OSTRA_SOURCE_DIR) + "/README.md"),
                                    "## A short tour of `ostra`");
    ASSERT_THAT(tour, HasSubstr("ostra setup scaffold"));
    fake("kubectl");
    fake("talosctl");
    fs::path home = dir_ / "home";
    fs::create_directories(home);
    // Each line must succeed; the first that fails is named.
    std::string script =
        "set -eo pipefail\ntrap 'echo \"tour line $LINENO failed: $BASH_COMMAND\" >&2' ERR\n" +
        tour;
    external::testing::writeFile(dir_ / "tour.sh", script);
    std::string ostraDir = fs::path(OSTRA_BINARY).parent_path().string();
    Outcome o = runOstra(
        {(dir_ / "tour.sh").string()}, home,
        {{"PATH", bin_.string() + ":" + ostraDir + ":/usr/bin:/bin"}, {"HOME", home.string()}}, "",
        "/bin/bash");
    ASSERT_EQ(o.status, 0) << o.out << o.err;

    fs::path project = home / "my-cloud";
    EXPECT_TRUE(fs::is_directory(project / ".ostracloud"));
    EXPECT_THAT(o.out, HasSubstr("\n192.168.1.10\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO: Would set cluster.name = other\n"));
    EXPECT_THAT(o.out, HasSubstr("\nHello my-cluster\n"));
    EXPECT_THAT(o.out, HasSubstr("SUCCESS: Ostra Zirer system backup completed successfully!\n"));
    EXPECT_THAT(o.out, HasSubstr("Usage:\n  ostra config [command]\n"));
    EXPECT_TRUE(fs::exists(home / "my-cloud-backups/config"));
    // The dry run changed nothing; the secret is the text given.
    EXPECT_THAT(readFile(project / "config.yaml"), HasSubstr("name: my-cluster\n"));
    EXPECT_THAT(readFile(project / "secrets.yaml"), HasSubstr("backupPassword: correct horse\n"));
    // status asked kubectl questions only.
    for (int i = 1; i <= runs(); ++i) {
        const auto& args = run(i).args;
        ASSERT_FALSE(args.empty());
        EXPECT_TRUE(args[0] == "get" || args[0] == "version" || args[0] == "--version" ||
                    args[0] == "-v")
            << args[0];
    }
}

}  // namespace
}  // namespace ostra::test
