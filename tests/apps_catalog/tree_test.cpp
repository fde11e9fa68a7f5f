// The tree walk and the copies of fetch and add: modes, links, the per-file transform, the
// bounds hostile trees meet, and no half-copied tree left behind.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/fsutil/tree.hpp"
#include "internal/fsutil/walk.hpp"
#include "tests/support/files.hpp"

namespace ostra::fsutil {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::ScratchDir;
using test::writeFile;
using ::testing::HasSubstr;

// Uses lstat, so a link would report its own bits and not its target's. If the call fails, the
// test is marked failed but goes on, and the zeroed struct gives 0.
unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// The source tree holds what the two mode rules treat differently: an executable file, a directory
// with bits other than 0755, and a relative link to a file in the same tree.
class TreeCopy : public testing::Test {
protected:
    void SetUp() override {
        // The mask belongs to the whole process and takes part in the modes expected below, so it
        // is pinned here and put back in TearDown, which also undoes the umask(0) one test sets.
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
    // Gives the root bits that differ from the usual 0755, so the check on dst shows that the
    // root's own mode is carried over and not just those of the directories below it.
    fs::permissions(src_, fs::perms(0750));
    fs::path dst = dir_.path() / "cache/app";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::KeepDirectories));
    EXPECT_EQ(mode(dst), 0750u);
    // Files ask for 0666 whatever the source had: less the mask 022 that is 0644, and the execute
    // bits of run.sh are gone.
    EXPECT_EQ(mode(dst / "run.sh"), 0644u);
    EXPECT_EQ(mode(dst / "sub"), 0750u);
    EXPECT_EQ(mode(dst / "sub/deep/file.yaml"), 0644u);
    EXPECT_EQ(readAll((dst / "sub/deep/file.yaml").string()), "a: 1\n");
    EXPECT_FALSE(isLink(dst / "link.txt"));
    EXPECT_EQ(readAll((dst / "link.txt").string()), "linked\n");

    ::umask(0);
    fs::path open = dir_.path() / "open";
    // With no mask the same copy gives 0666. Without this second run, a fixed 0644 would pass the
    // checks above just as well.
    ASSERT_TRUE(CopyTree(src_.string(), open.string(), TreeModes::KeepDirectories));
    EXPECT_EQ(mode(open / "run.sh"), 0666u);
}

TEST_F(TreeCopy, FixedGivesDirectories0755AndFiles0644) {
    fs::path dst = dir_.path() / "apps/app";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::Fixed));
    EXPECT_EQ(mode(dst), 0755u);
    // The source has 0750 here, so 0755 shows that this mode ignores the source's bits.
    EXPECT_EQ(mode(dst / "sub"), 0755u);
    EXPECT_EQ(mode(dst / "run.sh"), 0644u);
    EXPECT_EQ(mode(dst / "sub/deep/file.yaml"), 0644u);
    EXPECT_FALSE(isLink(dst / "link.txt"));
    EXPECT_EQ(readAll((dst / "link.txt").string()), "linked\n");
}

TEST_F(TreeCopy, FailedCopyRemovesOnlyATargetItMade) {
    // A pipe can't be copied, and its name sorts last within sub, so a walk in name order has
    // already copied other files when it fails. There is something to clean up.
    ASSERT_EQ(::mkfifo((src_ / "sub/zz.pipe").c_str(), 0644), 0);
    for (TreeModes modes : {TreeModes::KeepDirectories, TreeModes::Fixed}) {
        // Both passes use the same name, so the second starts without a target only because the
        // first left none.
        fs::path dst = dir_.path() / "new";
        auto r = CopyTree(src_.string(), dst.string(), modes);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message(), HasSubstr("zz.pipe: not a regular file"));
        EXPECT_FALSE(fs::exists(dst));
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
                << entry.path();

        // When the target was there before the call, a failed copy must not take it away along
        // with the caller's own files.
        fs::path existing = dir_.path() / "existing";
        writeFile(existing / "keep.txt", "mine\n");
        EXPECT_FALSE(CopyTree(src_.string(), existing.string(), modes));
        EXPECT_EQ(readAll((existing / "keep.txt").string()), "mine\n");
    }
}

TEST_F(TreeCopy, LinkToADirectoryIsReadThroughAndFails) {
    // The target lies inside the tree, so the link is allowed. It fails because a link is opened
    // as a file and never descended into as a directory.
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
    // Targets are relative to src/sub, where the link is placed, so "../.." is the scratch
    // directory. The third one names src on its way but still ends outside. The last begins with
    // the same characters as the root's path, so comparing bare string prefixes would wrongly let
    // it in.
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
        // The message gives the resolved path and not the text of the link, also for a target that
        // does not exist.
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
        // The next case creates its link under the same name, which fails if this one is still
        // there.
        fs::remove(link);
    }
    // With the leaking link gone the same tree copies, so chain.txt was not what caused the
    // refusals. The listing after it shows that none of the failed attempts left a temporary tree
    // behind.
    fs::path dst = dir_.path() / "copy";
    ASSERT_TRUE(CopyTree(src_.string(), dst.string(), TreeModes::Fixed));
    EXPECT_EQ(readAll((dst / "sub/chain.txt").string()), "linked\n");
    EXPECT_EQ(test::listDir(dir_.path()), (std::vector<std::string>{"copy", "outside", "src"}));
}

// The new tree takes the old one's place only when complete; a failed copy leaves the old.
TEST_F(TreeCopy, ReplaceTreeChangesWholeTrees) {
    fs::path dst = dir_.path() / "cache/app";
    // A file the source lacks tells replacing from merging: it must be gone afterwards.
    writeFile(dst / "only-in-old.txt", "old\n");
    ASSERT_TRUE(ReplaceTree(src_.string(), dst.string(), TreeModes::KeepDirectories));
    EXPECT_FALSE(fs::exists(dst / "only-in-old.txt"));
    EXPECT_EQ(readAll((dst / "sub/deep/file.yaml").string()), "a: 1\n");
    EXPECT_EQ(test::listDir(dst.parent_path()), std::vector<std::string>{"app"});

    ASSERT_EQ(::mkfifo((src_ / "zz.pipe").c_str(), 0644), 0);
    // Put into the tree that has just been installed, so that its survival shows the failed second
    // replacement left that tree in place.
    writeFile(dst / "kept.txt", "kept\n");
    auto r = ReplaceTree(src_.string(), dst.string(), TreeModes::KeepDirectories);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read " + (src_ / "zz.pipe").string() + ": not a regular file");
    EXPECT_EQ(readAll((dst / "kept.txt").string()), "kept\n");
    EXPECT_EQ(test::listDir(dst.parent_path()), std::vector<std::string>{"app"});
}

// Temporary trees of writers that are gone are removed, also when their pid now belongs to
// another program; a live writer's (here: ours) and other names stay.
TEST_F(TreeCopy, RemoveStaleTreesTakesOnlyTheDeadWritersTrees) {
    // Yields a pid that was real and is now free. The waitpid matters, since a child not yet
    // reaped would still hold its pid. The child leaves by _exit so that it does not run the test
    // program's exit handlers or flush its copied buffers.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    fs::path dir = dir_.path() / "apps";
    std::string dead = ".web.partial-" + std::to_string(gone) + "-Ab12Cd";
    std::string alive = ".web.partial-" + std::to_string(::getpid()) + "-Ab12Cd";
    // The parent is alive but is expected to run another program than this test, so its pid stands
    // for one handed out again after the writer died.
    std::string reused = ".web.partial-" + std::to_string(::getppid()) + "-Ab12Cd";
    // The name without a pid, ending in Xy34Zw, is removed too. An empty ending, or a name without
    // the leading dot, does not match and stays.
    for (const std::string& name :
         {dead, alive, reused, std::string(".web.partial-Xy34Zw"), std::string("web"),
          std::string(".web.partial-"), std::string("web.partial-Ab12Cd")})
        fs::create_directories(dir / name / "sub");
    // This name carries the dead pid as well, but it belongs to a plain file, and only directories
    // are taken.
    writeFile(dir / (".file.partial-" + std::to_string(gone) + "-Ab12Cd"), "not a tree\n");
    RemoveStaleTrees(dir.string());
    EXPECT_EQ(test::listDir(dir),
              (std::vector<std::string>{".file.partial-" + std::to_string(gone) + "-Ab12Cd",
                                        ".web.partial-", alive, "web", "web.partial-Ab12Cd"}));
}

TEST_F(TreeCopy, RemoveAllDoesNotFollowLinks) {
    fs::create_directories(dir_.path() / "elsewhere");
    writeFile(dir_.path() / "elsewhere/precious", "x");
    // The link itself must go with the tree, while the directory it points to keeps its contents.
    fs::create_directory_symlink(dir_.path() / "elsewhere", src_ / "sub/dirlink");
    ASSERT_TRUE(RemoveAll(src_.string()));
    EXPECT_FALSE(fs::exists(src_));
    EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/precious"));
    EXPECT_TRUE(RemoveAll(src_.string()));  // already gone
}

// Three files and a link, two of the files with a "{{n}}" mark to be replaced. The names are
// chosen so that the order of the walk can be checked, with the link last.
class Walk : public testing::Test {
protected:
    void SetUp() override {
        oldMask_ = ::umask(022);
        src_ = dir_.path() / "src";
        writeFile(src_ / "a.yaml", "x: {{1}}\n");
        writeFile(src_ / "sub/b.txt", "plain\n");
        writeFile(src_ / "sub/secret.yaml", "key: {{2}}\n");
        // Bits unlike the usual 0644, so the copy made through z-link.yaml shows whose mode it
        // took.
        fs::permissions(src_ / "sub/secret.yaml", fs::perms(0600));
        fs::create_symlink("sub/secret.yaml", src_ / "z-link.yaml");
    }
    void TearDown() override { ::umask(oldMask_); }

    // Replaces "{{n}}" by "n" in the files it is given, noting their paths.
    WalkPolicy rendering(std::vector<std::string>* seen) const {
        WalkPolicy policy{{0777, 0}, {0777, 0}, "", nullptr};
        // The lambda keeps the pointer, so the caller's vector must outlive the policy. Paths are
        // added on each walk and never cleared.
        policy.transform = [seen](const std::string& rel, std::string& text) -> Result<void> {
            seen->push_back(rel);
            // This check has to come before the loop, which assumes a mark of five bytes:
            // "{{bad}}" would otherwise become "b}}" and pass as rendered.
            if (text.find("{{bad}}") != std::string::npos) return fail("bad template " + rel);
            // Each round replaces one five-byte mark by its middle character, so "x: {{1}}"
            // becomes "x: 1". The text gets shorter every time and the loop ends when no "{{" is
            // left.
            for (size_t at; (at = text.find("{{")) != std::string::npos;)
                text.replace(at, 5, text.substr(at + 2, 1));
            return {};
        };
        return policy;
    }

    test::ScratchDir dir_;
    fs::path src_;
    mode_t oldMask_ = 022;
};

// Each file is handed over once, with its path below the root, and written changed; a link
// is read through and keeps its target's bits, not its own 0777.
TEST_F(Walk, TransformsEveryFileAndKeepsTheTargetsBitsForALink) {
    std::vector<std::string> seen;
    fs::path dst = dir_.path() / "out/kustomize";
    ASSERT_TRUE(WalkTree(src_.string(), dst.string(), rendering(&seen)));
    // The link is reported under its own path, so the content of secret.yaml is transformed twice,
    // once for each name.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a.yaml", "sub/b.txt", "sub/secret.yaml", "z-link.yaml"}));
    EXPECT_EQ(readAll((dst / "a.yaml").string()), "x: 1\n");
    EXPECT_EQ(readAll((dst / "z-link.yaml").string()), "key: 2\n");
    EXPECT_FALSE(fs::is_symlink(dst / "z-link.yaml"));
    EXPECT_EQ(mode(dst / "z-link.yaml"), 0600u);
    EXPECT_EQ(mode(dst / "sub/b.txt"), 0644u);
}

// A failing transform ends the walk: the old tree stays and nothing is left beside it.
TEST_F(Walk, AFailedTransformLeavesNothingBeside) {
    // Sorts after sub/b.txt, so two files have already been rendered when the transform fails.
    writeFile(src_ / "sub/c.yaml", "{{bad}}\n");
    fs::path dst = dir_.path() / "processed/web";
    writeFile(dst / "old.yaml", "old\n");
    std::vector<std::string> seen;
    auto r = ReplaceTree(src_.string(), dst.string(), rendering(&seen));
    ASSERT_FALSE(r);
    // The transform's error arrives as it was given, without a "read" prefix or the full source
    // path.
    EXPECT_EQ(r.error().message(), "bad template sub/c.yaml");
    EXPECT_EQ(test::listDir(dst.parent_path()), std::vector<std::string>{"web"});
    EXPECT_EQ(readAll((dst / "old.yaml").string()), "old\n");
}

// Links may lead anywhere inside linksInside, which may be wider than the walked root.
TEST_F(Walk, LinksStayInsideThePolicysRoot) {
    fs::path tree = dir_.path() / "services";
    writeFile(tree / "common/shared.txt", "shared\n");
    // Needs services to exist, which the write above has seen to. From here on src_ names nothing,
    // and the tree is reached through walked. Its relative link still works, as it moved along
    // with its target.
    fs::rename(src_, tree / "metallb");
    fs::path walked = tree / "metallb";
    fs::create_symlink("../../common/shared.txt", walked / "sub/shared.txt");
    // Without a transform the files are copied as they are. The link made above resolves to
    // services/common/shared.txt, outside metallb but inside the wider root given here.
    WalkPolicy policy{{0, 0755}, {0, 0644}, tree.string(), nullptr};
    fs::path dst = dir_.path() / "copy";
    ASSERT_TRUE(WalkTree(walked.string(), dst.string(), policy));
    EXPECT_EQ(readAll((dst / "sub/shared.txt").string()), "shared\n");

    policy.linksInside.clear();  // the walked root alone
    fs::remove_all(dst);
    auto r = WalkTree(walked.string(), dst.string(), policy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), (walked / "sub/shared.txt").string() + ": symbolic link to " +
                                       (tree / "common/shared.txt").string() + " leads outside " +
                                       walked.string());
}

// A document larger than the bound is refused unread when it is to be transformed; a copy
// streams it. A deep tree is walked with a handful of descriptors.
TEST_F(Walk, HostileTreesMeetTheBounds) {
    {
        int fd = ::open((src_ / "huge.yaml").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 64 << 20 is 67108864 bytes, the limit itself, and the one added makes this the smallest
        // size that is refused.
        ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);  // sparse
        ::close(fd);
    }
    std::vector<std::string> seen;
    auto r = WalkTree(src_.string(), (dir_.path() / "rendered").string(), rendering(&seen));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "read " + (src_ / "huge.yaml").string() + ": file too large (the limit is 64 MiB)");
    // Left in place, it would make the deep walk below fail for its size.
    fs::remove(src_ / "huge.yaml");

    fs::path deep = src_;
    // At 200 levels, a walk that kept a descriptor open for each level would run far past the
    // limit set below.
    for (int i = 0; i < 200; ++i) deep /= "d";
    writeFile(deep / "leaf.yaml", "leaf: {{3}}\n");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Room for the two descriptors the walk may hold, the lowest free ones.
    int first = ::open("/dev/null", O_RDONLY), second = ::open("/dev/null", O_RDONLY);
    ::close(first), ::close(second);
    struct rlimit tight = old;
    // The limit is one more than the highest descriptor allowed. If 5 and 6 are the lowest free
    // ones, it becomes 7 and exactly those two can be opened. Only the soft limit is lowered, so
    // it can be raised again without privileges.
    tight.rlim_cur = static_cast<rlim_t>(std::max(first, second)) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is kept and checked only after the limit is restored. A failing ASSERT returns at
    // once and would leave the rest of the process with the tight limit.
    auto walked = WalkTree(src_.string(), (dir_.path() / "deep").string(), rendering(&seen));
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(walked) << walked.error().message();
    fs::path copied = dir_.path() / "deep" / fs::relative(deep, src_);
    EXPECT_EQ(readAll((copied / "leaf.yaml").string()), "leaf: 3\n");
}

}  // namespace
}  // namespace ostra::fsutil
