// ostra dashboard token with a fake kubectl: every argument list and standard input.

#include "tests/ops/ops.hpp"

namespace ostra::test {
namespace {

using Args = std::vector<std::string>;
using ::testing::HasSubstr;

// Asked for first in every run inside a project. When it answers, no other kubectl call may
// follow.
const Args kGetAdmin{
    "get", "secret", "dashboard-admin-token", "--namespace", "kubernetes-dashboard", "-o", "yaml"};
// The fallback once the admin secret cannot be read.
const Args kList{"get", "secrets", "--namespace", "kubernetes-dashboard", "-o", "yaml"};

// The token line is inserted as given, with its indentation, so a case can pass a broken line, two
// lines or a different key. The surrounding text has other data entries and a type that also
// contains the word token, none of which may be taken for it.
std::string secretYaml(const std::string& name, const std::string& tokenLine) {
    return "apiVersion: v1\ndata:\n  ca.crt: Y2E=\n  namespace: a3ViZQ==\n" + tokenLine +
           "\nkind: Secret\nmetadata:\n  name: " + name +
           "\n  namespace: kubernetes-dashboard\n"
           "type: kubernetes.io/service-account-token\n";
}

// The block opens with an empty INFO line, which is also the line right after the token in the
// full output.
const std::string kInstructions =
    "INFO: \n"
    "INFO: Instructions:\n"
    "INFO: 1. Copy the token above\n"
    "INFO: 2. Navigate to your Kubernetes Dashboard URL\n"
    "INFO: 3. Select 'Token' authentication method\n"
    "INFO: 4. Paste the token and click 'Sign In'\n";

// The complete standard output of a run that finds the admin secret. The token stands on a line of
// its own without the INFO prefix.
std::string printed(const std::string& token) {
    return "\n=== Kubernetes Dashboard Token ===\n\n"
           "SUCCESS: Use this token to authenticate to the Kubernetes Dashboard:\n"
           "INFO: \n" +
           token + "\n" + kInstructions;
}

// The fake answers "get secret NAME" from files secret.NAME, "get secrets" from the file list.
std::string kubectlScript() {
    // The files are looked up beside the script itself, where secret() and listing() put them. A
    // missing file becomes a failure with a message on standard error, and a command other than
    // these two exits with 9, so an unexpected call cannot pass as a success.
    return "d=\"$(dirname \"$0\")\"\n"
           "case \"$1 $2\" in\n"
           "  'get secret') [ -f \"$d/secret.$3\" ] || { echo 'Error from server (NotFound)' >&2; exit 1; }; cat \"$d/secret.$3\";;\n"
           "  'get secrets') [ -f \"$d/list\" ] || { echo 'forbidden' >&2; exit 1; }; cat \"$d/list\";;\n"
           "  *) exit 9;;\n"
           "esac";
}

// Tests describe the cluster by writing files: one per readable secret and one for the listing.
// What is not written does not exist for the fake kubectl.
class DashboardTest : public OpsTest {
protected:
    void secret(const std::string& name, const std::string& yaml) {
        external::testing::writeFile(bin_ / ("secret." + name), yaml);
    }
    void listing(const std::string& yaml) { external::testing::writeFile(bin_ / "list", yaml); }
};

// The token is decoded here: the admin token goes to no pod and no shell.
TEST_F(DashboardTest, DecodesTheTokenItself) {
    // The second value decodes to secret with a line break at the end, which must not be printed.
    // In the third, the first token line has no value, so the next one is used and dG9r gives tok.
    const std::pair<std::string, std::string> cases[] = {
        {"  token: c2VjcmV0", "secret"},
        {"  token: c2VjcmV0Cg==", "secret"},  // a final line break is no part of a token
        {"  token:\n  token: dG9r", "tok"},   // lines with fewer fields are passed over
    };
    for (const auto& [tokenLine, token] : cases) {
        SCOPED_TRACE(tokenLine);
        // Each round expects exactly one recorded run, so those of the round before are cleared.
        std::filesystem::remove_all(rec_);
        std::filesystem::create_directories(rec_);
        fake("kubectl", kubectlScript());
        secret("dashboard-admin-token", secretYaml("dashboard-admin-token", tokenLine));
        Outcome o = ostra({"dashboard", "token"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, printed(token));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(argLists(), std::vector<Args>{kGetAdmin});
    }
}

// Without an admin secret the command lists the secrets, picks one by name and reads that one by
// itself.
TEST_F(DashboardTest, SearchesOnceForAnotherTokenSecret) {
    fake("kubectl", kubectlScript());
    // The first item has a token but an unrelated name. The second carries an annotation whose key
    // also ends in name, ahead of its real name; the result must be the name with the suffix x7q,
    // not the annotation's value.
    listing(
        "apiVersion: v1\nitems:\n"
        "- apiVersion: v1\n  data:\n    token: eA==\n  kind: Secret\n  metadata:\n    name: other\n"
        "- apiVersion: v1\n  data:\n    token: eQ==\n  kind: Secret\n  metadata:\n"
        "    annotations:\n      kubernetes.io/service-account.name: kubernetes-dashboard-token\n"
        "    name: kubernetes-dashboard-token-x7q\n"
        "kind: List\nmetadata:\n  resourceVersion: \"\"\n");
    // This token differs from the one in the listing, eQ==, which decodes to y. Seeing token in
    // the output proves that the value came from the separate read.
    secret("kubernetes-dashboard-token-x7q",
           secretYaml("kubernetes-dashboard-token-x7q", "  token: dG9rZW4="));
    Outcome o = ostra({"dashboard", "token"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(
        o.err,
        "WARNING: Dashboard admin token secret not found, searching for available tokens...\n");
    EXPECT_THAT(o.out, HasSubstr("INFO: Using token secret: kubernetes-dashboard-token-x7q\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO: \ntoken\nINFO: \n"));
    Args getFound{
        "get", "secret", "kubernetes-dashboard-token-x7q", "--namespace", "kubernetes-dashboard",
        "-o",  "yaml"};
    // One listing and one further read, with no second attempt at the admin secret.
    EXPECT_EQ(argLists(), (std::vector<Args>{kGetAdmin, kList, getFound}));
}

TEST_F(DashboardTest, Failures) {
    struct Case {
        const char* name;
        std::string adminSecret;  // empty: missing
        std::string list;         // empty: listing fails
        std::string error;
        std::vector<Args> runs;
    };
    // The listing offers this name but no file backs it, so the last read fails.
    Args getGone{
        "get", "secret", "kubernetes-dashboard-token-gone", "--namespace", "kubernetes-dashboard",
        "-o",  "yaml"};
    // The first two cases have a readable admin secret with an unusable token and end after one
    // run: a bad token does not start the search. In the second, the quote after the letter a is
    // the first character outside base64, hence byte 1. The name default-token has only one of the
    // two words required, so it is not chosen.
    const Case cases[] = {
        {"no token line",
         secretYaml("dashboard-admin-token", "  tokens-none: x"),
         "",
         "failed to get dashboard token: token not found in secret data",
         {kGetAdmin}},
        // Not base64: reported, never printed as if it were the token, never near a shell.
        {"shell text in the token",
         secretYaml("dashboard-admin-token", "  token: a';touch${IFS}/tmp/pwned;'"),
         "",
         "failed to get dashboard token: decoding token of secret dashboard-admin-token: illegal base64 data at "
         "input byte 1",
         {kGetAdmin}},
        {"nothing matches both words",
         "",
         "apiVersion: v1\nitems:\n- metadata:\n    name: default-token\n",
         "failed to get dashboard token: no dashboard token secrets found in namespace kubernetes-dashboard",
         {kGetAdmin, kList}},
        {"listing fails",
         "",
         "",
         "failed to get dashboard token: failed to list secrets in namespace kubernetes-dashboard: getting resource: executing kubectl "
         "[get secrets --namespace kubernetes-dashboard -o yaml]: exit status 1\nstderr: forbidden\n",
         {kGetAdmin, kList}},
        {"the secret found cannot be read either",
         "",
         "items:\n- metadata:\n    name: kubernetes-dashboard-token-gone\n",
         "failed to get dashboard token: reading token secret kubernetes-dashboard-token-gone: getting resource: executing kubectl "
         "[get secret kubernetes-dashboard-token-gone --namespace kubernetes-dashboard -o yaml]: exit status 1"
         "\nstderr: Error from server (NotFound)\n",
         {kGetAdmin, kList, getGone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(rec_);
        std::filesystem::create_directories(rec_);
        // Secret files outlive a round, and an empty field means the file is absent, so both are
        // removed before the case writes its own.
        std::filesystem::remove(bin_ / "secret.dashboard-admin-token");
        std::filesystem::remove(bin_ / "list");
        fake("kubectl", kubectlScript());
        if (!c.adminSecret.empty()) secret("dashboard-admin-token", c.adminSecret);
        if (!c.list.empty()) listing(c.list);
        Outcome o = ostra({"dashboard", "token"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_THAT(o.err, HasSubstr("ERROR: Command execution failed\n"));
        EXPECT_EQ(argLists(), c.runs);
    }
}

// The fake would succeed if called, so zero runs show that the command stops before kubectl when
// started outside a project.
TEST_F(DashboardTest, OutsideAProjectRunsNothing) {
    fake("kubectl", "exit 0");
    std::filesystem::create_directories(dir_ / "elsewhere");
    Outcome o = runOstra({"dashboard", "token"}, dir_ / "elsewhere");
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(errorField(o.err), HasSubstr("project"));
    EXPECT_EQ(runs(), 0);
}

}  // namespace
}  // namespace ostra::test
