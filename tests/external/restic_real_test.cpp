// The restic operations against the real restic and a repository in a temporary directory.

#include <nlohmann/json.hpp>

#include "fake_tools.hpp"
#include "internal/external/restic.hpp"

namespace ostra::external {
namespace {

using testing::FakeTools;
using testing::readFile;
using testing::writeFile;

// No fake is created here, so the search falls through to the installed restic. The fixture serves
// for its temporary directory and cleanup.
class ResticRealTest : public FakeTools {};

TEST_F(ResticRealTest, InitBackupListRestore) {
    ResticTool restic;
    if (!restic.IsInstalled()) GTEST_SKIP() << "restic is not installed";
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    Context ctx(RootContext());
    std::string repo = (dir_ / "repo").string();
    auto data = dir_ / "data";
    std::filesystem::create_directories(data / "sub");
    writeFile(data / "keep.txt", "kept\n");
    writeFile(data / "sub/also.txt", "also\n");
    writeFile(data / "skip.tmp", "skipped\n");
    restic.SetRepository(repo);
    restic.SetPassword("test-password");

    auto check = restic.Check(ctx);  // no repository yet
    ASSERT_FALSE(check);
    // Only the text up to the exit status is compared; the number and restic's own words are left
    // open.
    EXPECT_TRUE(check.error().message().starts_with(
        "checking repository: executing restic [check --repo " + repo + "]: exit status "));
    // The message quotes the command line and standard error, so this checks that the password
    // shows up in neither.
    EXPECT_EQ(check.error().message().find("test-password"), std::string::npos);

    ASSERT_TRUE(restic.InitRepository(ctx)) << "init";
    ASSERT_TRUE(restic.Check(ctx));
    auto backup = restic.Backup(ctx, {data.string()}, {"*.tmp"}, {"ostra", "home"});
    ASSERT_TRUE(backup) << backup.error().message();

    auto listed = restic.ListSnapshots(ctx, {"home"});
    ASSERT_TRUE(listed) << listed.error().message();
    auto snapshots = nlohmann::json::parse(*listed);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["paths"], nlohmann::json::array({data.string()}));
    EXPECT_EQ(snapshots[0]["tags"], nlohmann::json::array({"ostra", "home"}));
    // A tag that no snapshot carries gives an empty JSON array, not an error.
    EXPECT_EQ(nlohmann::json::parse(*restic.ListSnapshots(ctx, {"other"})).size(), 0u);

    std::string id = snapshots[0]["short_id"];
    auto target = dir_ / "restored";
    ASSERT_TRUE(restic.Restore(ctx, id, target.string()));
    // The backup was made from an absolute path, which restic rebuilds below the target.
    // relative_path() drops the leading slash; joining the absolute path would discard target and
    // read the original file instead.
    EXPECT_EQ(readFile(target / data.relative_path() / "keep.txt"), "kept\n");
    EXPECT_EQ(readFile(target / data.relative_path() / "sub/also.txt"), "also\n");
    // The exclude pattern was applied when the backup was made, so the file cannot come back on
    // restore.
    EXPECT_FALSE(std::filesystem::exists(target / data.relative_path() / "skip.tmp"));

    ResticTool wrong;
    wrong.SetRepository(repo);
    wrong.SetPassword("not-it");
    // The repository exists and has a snapshot, so the wrong password is the only reason for this
    // to fail.
    auto denied = wrong.ListSnapshots(ctx, {});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message().find("not-it"), std::string::npos);
    // The password must not be left in this process's environment, where later children would
    // inherit it.
    EXPECT_EQ(::getenv("RESTIC_PASSWORD"), nullptr);
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace ostra::external
