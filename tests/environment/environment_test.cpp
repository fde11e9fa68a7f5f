// Project detection, validation and the derived paths.

#include "internal/environment/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/files.hpp"

namespace ostra::environment {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::writeFile;

// Runs f with the current directory set to dir and the two variables unset.
template <typename F>
auto inDirectory(const fs::path& dir, F f) {
    // The current directory belongs to the whole process, so it is put back before returning, and
    // later tests start where they expect to.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    ::unsetenv("OC_HOME");
    ::unsetenv("OC_ROOT");
    // The result is kept in a variable so that the directory can be restored after f has run. This
    // means f must return a value.
    auto result = f();
    fs::current_path(old);
    return result;
}

TEST(DetectOCHome, NearestMarkerWins) {
    ScratchDir dir;
    // Detection starts from the current directory, which the system reports with symbolic links
    // resolved. The expected path is resolved too, or a linked temporary directory would make
    // equal places compare unequal.
    fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "a/.ostracloud");
    auto found = inDirectory(root / "a/b/c", [] { return DetectOCHome(); });
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (root / "a").string());
    fs::create_directories(root / "a/b/.ostracloud");
    // The marker in a is still there, so this shows that the search stops at the first marker on
    // the way up: b comes before a when starting from c.
    EXPECT_EQ(*inDirectory(root / "a/b/c", [] { return DetectOCHome(); }), (root / "a/b").string());
}

// A plain file with the marker's name must not end the search. It goes on upward and finds the
// real marker directory at the root.
TEST(DetectOCHome, FileIsNotAMarker) {
    ScratchDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "a/b");
    writeFile(root / "a/b/.ostracloud", "");
    fs::create_directories(root / ".ostracloud");
    EXPECT_EQ(*inDirectory(root / "a/b", [] { return DetectOCHome(); }), root.string());
}

// This needs the scratch directory to have no marker in any directory above it, because detection
// would find that one.
TEST(Environment, NewWithoutProjectLeavesHomeEmpty) {
    ScratchDir dir;
    Environment env = inDirectory(dir.path(), [] { return Environment::New(); });
    EXPECT_EQ(env.OCHome(), "");
    // With no home the derived paths are empty as well, not a bare "config.yaml" that would point
    // into the current directory.
    EXPECT_EQ(env.ConfigPath(), "");
    EXPECT_EQ(env.CacheDir(), "");
    EXPECT_EQ(env.RequiresProject().error().message(),
              "this command requires a Ostra Zirer project directory. Run 'ostra setup scaffold' "
              "to create one, or run from within an existing project");
    EXPECT_EQ(env.RequiresInstallation().error().message(),
              "OC_ROOT is not set. Please set the OC_ROOT environment variable to your Ostra Zirer "
              "installation directory");
    // A failed detection must not leave an empty OC_HOME behind in the environment.
    EXPECT_EQ(::getenv("OC_HOME"), nullptr);
}

TEST(Environment, NewExportsFoundProject) {
    ScratchDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / ".ostracloud");
    Environment env = inDirectory(root, [] { return Environment::New(); });
    EXPECT_EQ(env.OCHome(), root.string());
    // New() also sets the variable in this process, where it outlives the Environment object. The
    // test therefore unsets it at the end.
    ASSERT_NE(::getenv("OC_HOME"), nullptr);
    EXPECT_EQ(std::string(::getenv("OC_HOME")), root.string());
    ::unsetenv("OC_HOME");
}

TEST(Environment, Validation) {
    ScratchDir dir;
    const fs::path& root = dir.path();
    fs::create_directories(root / "install");
    fs::create_directories(root / "home");
    writeFile(root / "file", "");
    // Each case sets one of the two paths and leaves the other empty. An empty path is not
    // reported by Validate(), so the error comes from the one that is set.
    struct Case {
        std::string ocRoot, ocHome, error;
    } cases[] = {
        {(root / "install").string(), "",
         "invalid OC_ROOT: bin directory not found, this may not be a Ostra Zirer installation"},
        {(root / "file").string(), "",
         "invalid OC_ROOT: path is not a directory: " + (root / "file").string()},
        {(root / "missing").string(), "",
         "invalid OC_ROOT: directory does not exist: stat " + (root / "missing").string() +
             ": no such file or directory"},
        {"", (root / "home").string(),
         "invalid OC_HOME: not a Ostra Zirer project directory (missing .ostracloud marker)"},
    };
    for (const Case& c : cases) {
        Environment env;
        env.SetOCRoot(c.ocRoot);
        env.SetOCHome(c.ocHome);
        auto valid = env.Validate();
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error().message(), c.error);
    }
    // Adding bin and the marker directory to the same two directories turns the first and last
    // failing cases into valid ones.
    fs::create_directories(root / "install/bin");
    fs::create_directories(root / "home/.ostracloud");
    Environment ok;
    ok.SetOCRoot((root / "install").string());
    ok.SetOCHome((root / "home").string());
    EXPECT_TRUE(ok.Validate());
}

// Nothing is created on disk here: the paths come from the text alone. A relative home stays
// relative.
TEST(Environment, PathsAreCleanJoins) {
    Environment env;
    env.SetOCHome("proj/");
    EXPECT_EQ(env.ConfigPath(), "proj/config.yaml");
    EXPECT_EQ(env.SecretsPath(), "proj/secrets.yaml");
    EXPECT_EQ(env.AppsDir(), "proj/apps");
    EXPECT_EQ(env.OstraCloudDir(), "proj/.ostracloud");
    EXPECT_EQ(env.CacheDir(), "proj/.ostracloud/cache");
    env.SetOCHome("/a//b/./c/../");
    // The doubled slash and "." drop out, and "c/.." cancels, so "/a//b/./c/../" becomes "/a/b"
    // before the file name is joined.
    EXPECT_EQ(env.ConfigPath(), "/a/b/config.yaml");
}

}  // namespace
}  // namespace ostra::environment
