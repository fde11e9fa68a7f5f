// The tree copy of fetch and add: modes, links, and no half-copied tree left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/fsutil/tree.hpp"
#include "tests/support/files.hpp"

namespace ostra::fsutil {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::ScratchDir;
using test::writeFile;
using ::testing::HasSubstr;

unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

class TreeCopy : public testing::Test {
protected:
    void SetUp() override {
        oldMask_ = ::umask(022);
        src_ = dir_.path() / "src";
        writeFile(src_ / "run.sh", "#!/bin/sh\n");
        fs::permissions(src_ / "run.sh", fs::perms(0755));
        writeFile(src_ / "sub/deep/file.yaml", "a: 1\n");
        fs::permissions(src_ / "sub", fs::perms(0750));
        writeFile(src_ / "shared/real.txt", "linked\n");
        fs::create_symlink("shared/real.txt", src_ / "link.txt");
    }
    void TearDown() override { ::umask(oldMask_); }

    ScratchDir dir_;
    fs::path src_;
    mode_t oldMask_ = 022;
};

TEST_F(TreeCopy, KeepDirectoriesKeepsDirectoryBitsAndGivesFiles0666) {
    fs::permissions(src_, fs::perms(0750));
    fs::path dst = dir_.path() / "cache/app";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::KeepDirectories));
    EXPECT_EQ(mode(dst), 0750u);
    EXPECT_EQ(mode(dst / "run.sh"), 0644u);
    EXPECT_EQ(mode(dst / "sub"), 0750u);
    EXPECT_EQ(mode(dst / "sub/deep/file.yaml"), 0644u);
    EXPECT_EQ(readAll((dst / "sub/deep/file.yaml").string()), "a: 1\n");
    EXPECT_FALSE(isLink(dst / "link.txt"));
    EXPECT_EQ(readAll((dst / "link.txt").string()), "linked\n");

    ::umask(0);
    fs::path open = dir_.path() / "open";
    ASSERT_TRUE(CopyTree(src_.string(), open.string(), TreeModes::KeepDirectories));
    EXPECT_EQ(mode(open / "run.sh"), 0666u);
}

TEST_F(TreeCopy, FixedGivesDirectories0755AndFiles0644) {
    fs::path dst = dir_.path() / "apps/app";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::Fixed));
    EXPECT_EQ(mode(dst), 0755u);
    EXPECT_EQ(mode(dst / "sub"), 0755u);
    EXPECT_EQ(mode(dst / "run.sh"), 0644u);
    EXPECT_EQ(mode(dst / "sub/deep/file.yaml"), 0644u);
    EXPECT_FALSE(isLink(dst / "link.txt"));
    EXPECT_EQ(readAll((dst / "link.txt").string()), "linked\n");
}

TEST_F(TreeCopy, FailedCopyRemovesOnlyATargetItMade) {
    ASSERT_EQ(::mkfifo((src_ / "sub/zz.pipe").c_str(), 0644), 0);
    for (TreeModes modes : {TreeModes::KeepDirectories, TreeModes::Fixed}) {
        fs::path dst = dir_.path() / "new";
        auto r = CopyTree(src_.string(), dst.string(), modes);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message(), HasSubstr("zz.pipe: not a regular file"));
        EXPECT_FALSE(fs::exists(dst));
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
                << entry.path();

        fs::path existing = dir_.path() / "existing";
        writeFile(existing / "keep.txt", "mine\n");
        EXPECT_FALSE(CopyTree(src_.string(), existing.string(), modes));
        EXPECT_EQ(readAll((existing / "keep.txt").string()), "mine\n");
    }
}

TEST_F(TreeCopy, LinkToADirectoryIsReadThroughAndFails) {
    fs::create_directory_symlink(src_ / "shared", src_ / "dirlink");
    fs::path dst = dir_.path() / "apps/app";
    auto r = CopyTree(src_.string(), dst.string(), TreeModes::Fixed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read " + (src_ / "dirlink").string() + ": is a directory");
    EXPECT_FALSE(fs::exists(dst));
}

// A link may lead anywhere inside the tree being copied, never out of it.
TEST_F(TreeCopy, LinksLeadingOutOfTheTreeAreRefused) {
    writeFile(dir_.path() / "outside/secret.txt", "secret\n");
    fs::create_symlink("../link.txt", src_ / "sub/chain.txt");  // a link to a link inside: fine
    struct Case {
        const char* name;
        std::string target;
        std::string resolved;
    } cases[] = {
        {"absolute", "/etc/hostname", "/etc/hostname"},
        {"relative", "../../outside/secret.txt", (dir_.path() / "outside/secret.txt").string()},
        {"through the root's parent", "../../src/../outside/secret.txt",
         (dir_.path() / "outside/secret.txt").string()},
        {"dangling", "../../outside/nothing", (dir_.path() / "outside/nothing").string()},
        {"the root's sibling with a common prefix", "../../src-other",
         (dir_.path() / "src-other").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path link = src_ / "sub/leak.yaml";
        fs::create_symlink(c.target, link);
        std::string expected =
            link.string() + ": symbolic link to " + c.resolved + " leads outside " + src_.string();
        for (TreeModes modes : {TreeModes::KeepDirectories, TreeModes::Fixed}) {
            fs::path dst = dir_.path() / "copy";
            auto copied = CopyTree(src_.string(), dst.string(), modes);
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().message(), expected);
            EXPECT_FALSE(fs::exists(dst));
            auto replaced = ReplaceTree(src_.string(), dst.string(), modes);
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().message(), expected);
        }
        fs::remove(link);
    }
    fs::path dst = dir_.path() / "copy";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::Fixed));
    EXPECT_EQ(readAll((dst / "sub/chain.txt").string()), "linked\n");
    EXPECT_EQ(test::listDir(dir_.path()), (std::vector<std::string>{"copy", "outside", "src"}));
}

// The new tree takes the old one's place only when complete; a failed copy leaves the old.
TEST_F(TreeCopy, ReplaceTreeChangesWholeTrees) {
    fs::path dst = dir_.path() / "cache/app";
    writeFile(dst / "only-in-old.txt", "old\n");
    ASSERT_TRUE(ReplaceTree(src_.string(), dst.string(), TreeModes::KeepDirectories));
    EXPECT_FALSE(fs::exists(dst / "only-in-old.txt"));
    EXPECT_EQ(readAll((dst / "sub/deep/file.yaml").string()), "a: 1\n");
    EXPECT_EQ(test::listDir(dst.parent_path()), std::vector<std::string>{"app"});

    ASSERT_EQ(::mkfifo((src_ / "zz.pipe").c_str(), 0644), 0);
    writeFile(dst / "kept.txt", "kept\n");
    auto r = ReplaceTree(src_.string(), dst.string(), TreeModes::KeepDirectories);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), (src_ / "zz.pipe").string() + ": not a regular file");
    EXPECT_EQ(readAll((dst / "kept.txt").string()), "kept\n");
    EXPECT_EQ(test::listDir(dst.parent_path()), std::vector<std::string>{"app"});
}

// Temporary trees of writers that are gone are removed, also when their pid now belongs to
// another program; a live writer's (here: ours) and other names stay.
TEST_F(TreeCopy, RemoveStaleTreesTakesOnlyTheDeadWritersTrees) {
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    fs::path dir = dir_.path() / "apps";
    std::string dead = ".web.partial-" + std::to_string(gone) + "-Ab12Cd";
    std::string alive = ".web.partial-" + std::to_string(::getpid()) + "-Ab12Cd";
    std::string reused = ".web.partial-" + std::to_string(::getppid()) + "-Ab12Cd";
    for (const std::string& name :
         {dead, alive, reused, std::string(".web.partial-Xy34Zw"), std::string("web"),
          std::string(".web.partial-"), std::string("web.partial-Ab12Cd")})
        fs::create_directories(dir / name / "sub");
    writeFile(dir / (".file.partial-" + std::to_string(gone) + "-Ab12Cd"), "not a tree\n");
    RemoveStaleTrees(dir.string());
    EXPECT_EQ(test::listDir(dir),
              (std::vector<std::string>{".file.partial-" + std::to_string(gone) + "-Ab12Cd",
                                        ".web.partial-", alive, "web", "web.partial-Ab12Cd"}));
}

TEST_F(TreeCopy, RemoveAllDoesNotFollowLinks) {
    fs::create_directories(dir_.path() / "elsewhere");
    writeFile(dir_.path() / "elsewhere/precious", "x");
    fs::create_directory_symlink(dir_.path() / "elsewhere", src_ / "sub/dirlink");
    ASSERT_TRUE(RemoveAll(src_.string()));
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/precious"));
    EXPECT_TRUE(RemoveAll(src_.string()));  // already gone
}

}  // namespace
}  // namespace ostra::fsutil
