// The tree copy of fetch and add: modes, links, and no half-copied tree left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    struct stat st{};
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
        writeFile(dir_.path() / "outside.txt", "linked\n");
        fs::create_symlink(dir_.path() / "outside.txt", src_ / "link.txt");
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
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();

        fs::path existing = dir_.path() / "existing";
        writeFile(existing / "keep.txt", "mine\n");
        EXPECT_FALSE(CopyTree(src_.string(), existing.string(), modes));
        EXPECT_EQ(readAll((existing / "keep.txt").string()), "mine\n");
    }
}

TEST_F(TreeCopy, LinkToADirectoryIsReadThroughAndFails) {
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directory_symlink(dir_.path() / "elsewhere", src_ / "dirlink");
    fs::path dst = dir_.path() / "apps/app";
    auto r = CopyTree(src_.string(), dst.string(), TreeModes::Fixed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read " + (src_ / "dirlink").string() + ": is a directory");
    EXPECT_FALSE(fs::exists(dst));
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
