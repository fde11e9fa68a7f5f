// The secret commands on an encrypted project, as an operator runs them, and the files they
// write read by the real age and by npm's sops-age.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/cli/harness.hpp"

namespace {

using namespace ostra::test;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

// Drives the secret commands end to end in a scaffolded scratch project and judges them by exit
// status, printed text and the files left on disk. The fixture hands the same home and environment
// to every ostra run, so what one command leaves for the next is files: the key file,
// secrets.yaml, .sops.yaml and .gitignore. Outside tools run through a shell helper that captures
// their standard output, which lets age-keygen, age and node scripts confirm what ostra wrote.
// Order matters in the tests: a key has to exist before encrypting, and a snapshot of the file has
// to be taken before the step it is compared with.
struct Shell {
    int status;
    std::string out;
};
// Status is -1 both when the shell cannot be started and when it dies by a signal. Standard error
// is not captured unless the command redirects it, and a pipeline reports the status of its last
// program.
Shell sh(const std::string& command) {
    Shell r{-1, ""};
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // Appending by count keeps NUL bytes in the output; fread returning 0 ends the loop at end of
    // file or on a read error.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    // pclose waits for the child and returns a wait status, so the exit code has to be unpacked
    // before it can be compared with 0.
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A project whose key file lives in the scratch directory, never in the real home.
class Project : public testing::Test {
protected:
    // The environment is filled before the first run because scaffold already uses it. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        home_ = dir_.path() / "p";
        fs::create_directories(home_);
        // These variables reach ostra through run(). Commands started with sh() inherit the test
        // process's own environment instead, which is why they are given the key file's path
        // explicitly.
        env_ = {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                {"SOPS_AGE_KEY", ""},
                {"SOPS_AGE_KEY_FILE", ""},
                {"HOME", dir_.path().string()}};
        ASSERT_EQ(run({"setup", "scaffold"}).status, 0);
    }
    // Input becomes the command's standard input; left out, it is empty, which the case of a value
    // missing from the command line relies on.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        return runOstra(args, home_, env_, input);
    }
    // Has to agree with the XDG_CONFIG_HOME set in SetUp: ostra is not told this path, it derives
    // it from that directory.
    std::string keyFile() const { return (dir_.path() / "config/sops/age/keys.txt").string(); }
    // Reads the disk again on each call, so a test that compares before and after has to keep its
    // own copy.
    std::string secrets() const { return readAll((home_ / "secrets.yaml").string()); }
    // The recipient the keygen run printed.
    std::string keygen() {
        // EXPECT is used because the fatal ASSERT macros need a function returning void.
        Outcome o = run({"secret", "keygen"});
        EXPECT_EQ(o.status, 0) << o.err;
        size_t at = o.out.find("Recipient: ");
        // "Recipient: " is 11 characters long, so the result starts 11 past the match and ends
        // before the newline.
        return o.out.substr(at + 11, o.out.find('\n', at) - at - 11);
    }
    // The first wrapped data key of the file, as an armored age file.
    std::string firstWrapping() const {
        // The copy starts at the dashes of BEGIN, so its first line has no indentation while the
        // following ones still carry that of the YAML block. The end marker is 32 characters long;
        // the newline added after it lets the loop below pick up that last line too.
        std::string t = secrets();
        size_t b = t.find("-----BEGIN"), e = t.find("-----END AGE ENCRYPTED FILE-----") + 32;
        std::string out, block = t.substr(b, e - b) + "\n";
        size_t s = 0;
        for (size_t nl; (nl = block.find('\n', s)) != std::string::npos; s = nl + 1) {
            std::string line = block.substr(s, nl - s);
            // Removes the YAML indentation, since the age program is to read this text as a plain
            // armored file.
            out += line.substr(line.find_first_not_of(' ')) + "\n";
        }
        return out;
    }

    ScratchDir dir_;
    fs::path home_;
    std::map<std::string, std::string> env_;
};

TEST_F(Project, TheWorkflowKeepsEveryCommandWorking) {
    // Both values are stored while the file is still in clear, so the later encrypt has to convert
    // existing content.
    ASSERT_EQ(run({"secret", "set", "db.password", "correct horse"}).status, 0);
    ASSERT_EQ(run({"secret", "set", "db.port", "5432"}).status, 0);
    Outcome enc = run({"secret", "encrypt"});
    EXPECT_EQ(enc.status, 1);
    EXPECT_THAT(errorField(enc.err), HasSubstr("run 'ostra secret keygen' first"));

    std::string recipient = keygen();
    // age-keygen derives the recipient from the secret key in the file, which proves that the
    // printed recipient and the stored key belong together.
    EXPECT_EQ(sh("age-keygen -y " + keyFile()).out, recipient + "\n");
    // The mask leaves out file type and special bits; what remains has to be 0600, with nothing
    // for group or others.
    EXPECT_EQ(fs::status(keyFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A second keygen fails yet still prints the recipient of the existing key, and the same
    // recipient shows that the key was not replaced.
    Outcome again = run({"secret", "keygen"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.out, HasSubstr("Recipient: " + recipient));

    ASSERT_EQ(run({"secret", "encrypt"}).status, 0);
    // Kept as the baseline for the line comparison after db.user is set.
    std::string text = secrets();
    EXPECT_THAT(text, Not(HasSubstr("correct horse")));
    EXPECT_THAT(text, Not(HasSubstr("5432")));
    // Keys stay readable and only the value is wrapped, at the four-space indentation of an entry
    // under db.
    EXPECT_THAT(text, HasSubstr("    password: ENC[AES256_GCM,data:"));
    EXPECT_THAT(readAll((home_ / ".sops.yaml").string()), HasSubstr("age: " + recipient));
    // The negated pattern lets git track the encrypted file; the decrypt at the end has to take it
    // out again.
    EXPECT_THAT(readAll((home_ / ".gitignore").string()), HasSubstr("\n!secrets.yaml\n"));
    EXPECT_EQ(run({"secret", "encrypt"}).status, 1);  // once is enough

    EXPECT_EQ(run({"secret", "get", "db.password"}).out, "correct horse\n");
    // With --check the answer is in the exit status: 0 for a path that exists, 1 for one that does
    // not.
    EXPECT_EQ(run({"secret", "get", "db.port", "--check"}).status, 0);
    EXPECT_EQ(run({"secret", "get", "db.none", "--check"}).status, 1);
    // The template comes from standard input and reaches the secrets both ways, through the
    // .secrets map and through the secret function. Its output has no added newline, unlike that
    // of secret get.
    EXPECT_EQ(
        run({"template", "compile"}, "{{ .secrets.db.password }}/{{ secret \"db.port\" }}").out,
        "correct horse/5432");
    Outcome check = run({"secret", "check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    Outcome completed = run({"__complete", "secret", "get", "db."});
    EXPECT_THAT(completed.out, HasSubstr("db.password\n"));
    // Completion may offer key paths but must not show a value in the operator's shell.
    EXPECT_THAT(completed.out, Not(HasSubstr("horse")));

    // One value set: its line, lastmodified and the MAC change, nothing else.
    ASSERT_EQ(run({"secret", "set", "db.user", "admin"}).status, 0);
    // Collects the key of each line that the baseline does not contain. A new "    user: ENC[...]"
    // is cut at the colon to "    user", indentation included.
    std::string after = secrets();
    std::vector<std::string> added;
    size_t s = 0;
    for (size_t nl; (nl = after.find('\n', s)) != std::string::npos; s = nl + 1) {
        std::string line = after.substr(s, nl - s);
        if (text.find(line + "\n") == std::string::npos)
            added.push_back(line.substr(0, line.find(':')));
    }
    // lastmodified changes too, unless the second did not.
    std::erase(added, "    lastmodified");
    // The order is that of the file: user sits under db, and mac follows in the sops block. A
    // re-encrypted db.password would show up here as a third entry.
    EXPECT_EQ(added, (std::vector<std::string>{"    user", "    mac"}));

    // Writing the secrets back in clear needs --yes; without it the command fails and the file
    // stays encrypted for the next call.
    Outcome refused = run({"secret", "decrypt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(errorField(refused.err), HasSubstr("--yes"));
    ASSERT_EQ(run({"secret", "decrypt", "--yes"}).status, 0);
    EXPECT_THAT(secrets(), HasSubstr("password: correct horse"));
    EXPECT_THAT(secrets(), Not(HasSubstr("sops:")));
    EXPECT_THAT(readAll((home_ / ".gitignore").string()), Not(HasSubstr("!secrets.yaml")));
    // A file without encryption does not pass check, so the status is 1 although nothing in it is
    // damaged.
    EXPECT_EQ(run({"secret", "check"}).status, 1);
}

TEST_F(Project, ValuesComeFromStandardInputOrAWord) {
    struct Case {
        std::vector<std::string> args;
        // A non-empty error marks a refused case, for which stored is not looked at.
        std::string input, stored, error;
    } cases[] = {
        {{"secret", "set", "a", "--from-stdin"}, "p@ss word\n", "p@ss word", ""},
        {{"secret", "set", "a", "--from-stdin"}, "crlf\r\n", "crlf", ""},
        {{"secret", "set", "a", "word"}, "", "word", ""},
        {{"secret", "set", "a", "word", "--from-stdin"}, "x", "", "not both"},
        {{"secret", "set", "a"},
         "",
         "",
         "pass it as a word, with --from-stdin, or type it on a terminal"},
        {{"secret", "set"}, "", "", "accepts between 1 and 2 arg(s), received 0"},
    };
    keygen();
    ASSERT_EQ(run({"secret", "encrypt"}).status, 0);
    // The cases share one project and write the same key, so each accepted value replaces the one
    // before and the read at the end sees the current case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.input);
        Outcome o = run(c.args, c.input);
        if (!c.error.empty()) {
            EXPECT_EQ(o.status, 1);
            EXPECT_THAT(errorField(o.err), HasSubstr(c.error));
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_THAT(secrets(), Not(HasSubstr(c.stored)));
        // Read back through a template because secret get adds a newline, which would hide whether
        // the line ending of the input was stripped: "crlf\r\n" has to come back as exactly
        // "crlf".
        EXPECT_EQ(run({"template", "compile"}, "{{ .secrets.a }}").out, c.stored);
    }
}

TEST_F(Project, FaultsSayWhatToDo) {
    std::string recipient = keygen();
    ASSERT_EQ(run({"secret", "set", "db.password", "hunter2"}).status, 0);
    ASSERT_EQ(run({"secret", "encrypt"}).status, 0);
    // Both edits below start from this intact copy, so the second does not inherit the damage of
    // the first.
    std::string text = secrets();

    // Without the key: the places looked at and the file's recipients.
    fs::rename(keyFile(), keyFile() + ".away");
    Outcome o = run({"secret", "get", "db.password"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(errorField(o.err), HasSubstr("no age identity found"));
    EXPECT_THAT(errorField(o.err), HasSubstr(recipient));
    // The key goes back first, so that the following failures come from the file's content and not
    // from a missing identity.
    fs::rename(keyFile() + ".away", keyFile());

    // A value added by hand, where it should be encrypted.
    writeFile(home_ / "secrets.yaml", "added: clear\n" + text);
    o = run({"secret", "get", "db.password"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(errorField(o.err), HasSubstr("changed outside ostra or sops"));
    EXPECT_THAT(o.err, Not(HasSubstr("hunter2")));
    // get stops with one error, while check goes on and reports the clear value and the MAC
    // together.
    o = run({"secret", "check"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("not encrypted: added\n"));
    EXPECT_THAT(o.out, HasSubstr("MAC mismatch"));

    // A value sops leaves clear changes only the MAC.
    std::string withNote = text;
    // The match "db:" is put back after the new line, so this is an insertion in front of db. The
    // _unencrypted suffix makes a clear value legal there, which leaves the MAC as the one thing
    // that can notice it.
    withNote.replace(withNote.find("db:"), 3, "note_unencrypted: hi\ndb:");
    writeFile(home_ / "secrets.yaml", withNote);
    o = run({"secret", "get", "db.password"});
    EXPECT_THAT(errorField(o.err),
                HasSubstr("MAC mismatch: the file was changed outside ostra or sops"));
    // Compared as a whole, which shows that check does not also list the note as unencrypted.
    EXPECT_EQ(run({"secret", "check"}).out,
              "MAC mismatch: the file was changed outside ostra or sops\n");
}

TEST_F(Project, RecipientsAndRotation) {
    std::string mine = keygen();
    ASSERT_EQ(run({"secret", "set", "k", "v"}).status, 0);
    ASSERT_EQ(run({"secret", "encrypt"}).status, 0);
    // Makes a second key pair without touching the project's key: grep drops the comment lines and
    // age-keygen -y turns the secret key into its recipient.
    std::string other = sh("age-keygen 2>/dev/null | grep -v '^#' | age-keygen -y 2>/dev/null").out;
    // The fixed recipient ends in a newline like the tool's output, so the pop_back below fits
    // both.
    if (other.empty()) other = "age13runq29jhy9kfpaegczrzttykerswh0qprq59msgd754yermtfmsa3hwg2\n";
    other.pop_back();
    ASSERT_EQ(run({"secret", "recipients", "add", other}).status, 0);
    EXPECT_EQ(run({"secret", "recipients", "list"}).out, mine + "\n" + other + "\n");
    EXPECT_THAT(readAll((home_ / ".sops.yaml").string()), HasSubstr(mine + "," + other));
    EXPECT_EQ(run({"secret", "recipients", "add", "age1nope"}).status, 1);
    // The command is refused as a whole: the next remove still finds the other recipient in the
    // list.
    Outcome last = run({"secret", "recipients", "remove", other, mine});
    EXPECT_EQ(last.status, 1);
    EXPECT_THAT(errorField(last.err), HasSubstr("at least one recipient"));
    ASSERT_EQ(run({"secret", "recipients", "remove", other}).status, 0);
    EXPECT_EQ(run({"secret", "recipients", "list"}).out, mine + "\n");

    // Recipients named on the command line, the flag given once for each.
    ASSERT_EQ(run({"secret", "decrypt", "--yes"}).status, 0);
    // A bad recipient has to be caught before anything is written, hence the look for a sops block
    // in the file afterwards.
    EXPECT_EQ(run({"secret", "encrypt", "--recipient", "age1nope"}).status, 1);
    EXPECT_THAT(secrets(), Not(HasSubstr("sops:")));
    // Named in the reverse of the earlier order, so the list shows that the command line's order
    // is kept.
    ASSERT_EQ(run({"secret", "encrypt", "--recipient", other, "-r", mine}).status, 0);
    EXPECT_EQ(run({"secret", "recipients", "list"}).out, other + "\n" + mine + "\n");

    std::string before = secrets();
    // Cuts out the encrypted line of k. After rotate the same value "v" needs a different
    // ciphertext, so this exact line must be gone.
    std::string line = before.substr(
        before.find("k: ENC"), before.find('\n', before.find("k: ENC")) - before.find("k: ENC"));
    ASSERT_EQ(run({"secret", "rotate"}).status, 0);
    EXPECT_THAT(secrets(), Not(HasSubstr(line)));
    EXPECT_EQ(run({"secret", "get", "k"}).out, "v\n");
}

// The real age reads the data key ostra wrapped, ostra reads one age wrapped, and npm's
// sops-age reads the whole file.
TEST_F(Project, RealToolsReadWhatOstraWrites) {
    std::string recipient = keygen();
    // Typed values, as a hand-written (or older) file holds them.
    writeFile(home_ / "secrets.yaml",
              "db:\n    password: p@ss w\"rd\ncount: 7\nratio: 0.25\n\"on\": true\nlist: [a, b]\n"
              "plain_unencrypted: visible\nu: h\u00e9llo\n");
    ASSERT_EQ(run({"secret", "encrypt"}).status, 0);
    const std::string scratch = dir_.path().string();
    writeFile(scratch + "/wrapped.age", firstWrapping());
    // Prints the unwrapped data key as hex without spaces: 32 bytes give 64 digits. The status is
    // that of tr, so the length check is what catches a failed age.
    Shell key =
        sh("age -d -i " + keyFile() + " " + scratch + "/wrapped.age | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(key.status, 0);
    ASSERT_EQ(key.out.size(), 64u) << key.out;

    // age wraps the same data key anew; ostra reads the file with that wrapping.
    std::string text = secrets();
    Shell rewrapped =
        sh("age -d -i " + keyFile() + " " + scratch + "/wrapped.age | age -a -r " + recipient);
    ASSERT_EQ(rewrapped.status, 0);
    std::string indented;
    size_t s = 0;
    for (size_t nl; (nl = rewrapped.out.find('\n', s)) != std::string::npos; s = nl + 1) {
        // Twelve spaces put the armor back at the depth of the block it replaces; other
        // indentation would break the YAML.
        indented += "            " + rewrapped.out.substr(s, nl - s) + "\n";
    }
    // The range runs from the indentation of the BEGIN line to just past the END line, 32
    // characters plus its newline. Searching from b keeps both ends in the same block.
    size_t b = text.find("            -----BEGIN"),
           e = text.find("-----END AGE ENCRYPTED FILE-----\n", b) + 33;
    text.replace(b, e - b, indented);
    writeFile(home_ / "secrets.yaml", text);
    EXPECT_EQ(run({"secret", "get", "db.password"}).out, "p@ss w\"rd\n");

    // Placed after the age checks, so a machine without npm still runs those.
    if (sh("command -v npm >/dev/null").status != 0)
        GTEST_SKIP() << "npm is not installed: sops-age not tried";
    const std::string cache = NPM_CACHE;
    // The installed package stays in the cache directory and later runs reuse it without the
    // network.
    if (!fs::exists(cache + "/node_modules/sops-age")) {
        Shell npm = sh("npm install --silent --no-audit --no-fund --prefix " + cache +
                       " sops-age@4.0.2 2>&1");
        ASSERT_EQ(npm.status, 0) << npm.out;
    }
    // Node resolves a module's package imports from the script's own location, so the scripts have
    // to sit beside node_modules. Overwriting replaces copies left by an earlier run.
    fs::copy_file(std::string(INTEROP_DIR) + "/read.mjs", cache + "/read.mjs",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(INTEROP_DIR) + "/mac.mjs", cache + "/mac.mjs",
                  fs::copy_options::overwrite_existing);
    const std::string file = (home_ / "secrets.yaml").string();
    Shell read = sh("node " + cache + "/read.mjs " + file + " " + keyFile() + " 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    // Fragments of JSON, so types are checked too: 7 and true have to appear without quotes.
    for (const char* part :
         {"\"password\":\"p@ss w\\\"rd\"", "\"count\":7", "\"ratio\":0.25", "\"on\":true",
          "\"list\":[\"a\",\"b\"]", "\"plain_unencrypted\":\"visible\"", "\"u\":\"h\u00e9llo\""}) {
        EXPECT_THAT(read.out, HasSubstr(part));
    }
    // This script gets the data key in hex rather than the key file; the one unwrapped earlier
    // still fits because age wrapped that same key again.
    Shell mac = sh("node " + cache + "/mac.mjs " + file + " " + key.out + " 2>&1");
    EXPECT_EQ(mac.out, "MAC ok\n");
}

}  // namespace
