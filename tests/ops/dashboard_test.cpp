// ostra dashboard token with a fake kubectl: every argument list and standard input.

#include "tests/ops/ops.hpp"

namespace ostra::test {
namespace {

using Args = std::vector<std::string>;
using ::testing::HasSubstr;

const Args kGetAdmin{"get", "secret", "dashboard-admin-token", "--namespace", "kubernetes-dashboard", "-o", "yaml"};
const Args kList{"get", "secrets", "--namespace", "kubernetes-dashboard", "-o", "yaml"};
const Args kDecodeStdin{"exec", "-i", "deploy/coredns", "-n", "kube-system", "--", "base64", "-d"};

Args decodeShell(const std::string& encoded) {
    return {"exec", "deploy/coredns", "-n", "kube-system", "--", "sh", "-c", "echo '" + encoded + "' | base64 -d"};
}

std::string secretYaml(const std::string& name, const std::string& tokenLine) {
    return "apiVersion: v1\ndata:\n  ca.crt: Y2E=\n  namespace: a3ViZQ==\n" + tokenLine +
           "\nkind: Secret\nmetadata:\n  name: " + name + "\n  namespace: kubernetes-dashboard\n"
           "type: kubernetes.io/service-account-token\n";
}

const std::string kInstructions =
    "INFO: \n"
    "INFO: Instructions:\n"
    "INFO: 1. Copy the token above\n"
    "INFO: 2. Navigate to your Kubernetes Dashboard URL\n"
    "INFO: 3. Select 'Token' authentication method\n"
    "INFO: 4. Paste the token and click 'Sign In'\n";

std::string printed(const std::string& token) {
    return "\n=== Kubernetes Dashboard Token ===\n\n"
           "SUCCESS: Use this token to authenticate to the Kubernetes Dashboard:\n"
           "INFO: \n" + token + "\n" + kInstructions;
}

// The fake answers "get secret NAME" from files secret.NAME, "get secrets" from the file list,
// and the two decoding runs as the case scripts them.
std::string kubectlScript(const std::string& decodeStdin, const std::string& decodeShell) {
    return "d=\"$(dirname \"$0\")\"\n"
           "case \"$1 $2\" in\n"
           "  'get secret') [ -f \"$d/secret.$3\" ] || { echo 'Error from server (NotFound)' >&2; exit 1; }; cat \"$d/secret.$3\";;\n"
           "  'get secrets') [ -f \"$d/list\" ] || { echo 'forbidden' >&2; exit 1; }; cat \"$d/list\";;\n"
           "  'exec -i') " + decodeStdin + ";;\n"
           "  'exec deploy/coredns') " + decodeShell + ";;\n"
           "  *) exit 9;;\n"
           "esac";
}

class DashboardTest : public OpsTest {
protected:
    void secret(const std::string& name, const std::string& yaml) {
        external::testing::writeFile(bin_ / ("secret." + name), yaml);
    }
    void listing(const std::string& yaml) { external::testing::writeFile(bin_ / "list", yaml); }
};

TEST_F(DashboardTest, DecodesInTheCluster) {
    struct Case {
        const char* name;
        std::string tokenLine, decodeStdin, decodeShell;
        std::string token;
        std::vector<Args> runs;
    };
    const Case cases[] = {
        {"first way: base64 -d on standard input", "  token: c2VjcmV0", "printf '  secret\\n'", "exit 1",
         "secret", {kGetAdmin, kDecodeStdin}},
        {"second way when standard input is not forwarded", "  token: c2VjcmV0", "exit 1", "printf 'secret\\n'",
         "secret", {kGetAdmin, kDecodeStdin, decodeShell("c2VjcmV0")}},
        {"neither way: the encoded text", "  token: c2VjcmV0", "exit 1", "exit 1",
         "c2VjcmV0", {kGetAdmin, kDecodeStdin, decodeShell("c2VjcmV0")}},
        // A token that is not base64 never reaches a shell.
        {"shell text in the token", "  token: a';touch${IFS}/tmp/pwned;'", "exit 1", "printf 'ran\\n'",
         "a';touch${IFS}/tmp/pwned;'", {kGetAdmin, kDecodeStdin}},
        {"lines with fewer fields are passed over", "  token:\n  token: dG9r", "cat \"$r/stdin.$n\"", "exit 1",
         "dG9r", {kGetAdmin, kDecodeStdin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(rec_);
        std::filesystem::create_directories(rec_);
        fake("kubectl", kubectlScript(c.decodeStdin, c.decodeShell));
        secret("dashboard-admin-token", secretYaml("dashboard-admin-token", c.tokenLine));
        Outcome o = ostra({"dashboard", "token"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, printed(c.token));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(argLists(), c.runs);
        std::string encoded = c.runs.size() > 1 ? c.tokenLine.substr(c.tokenLine.rfind(' ') + 1) : "";
        EXPECT_EQ(run(2).input, encoded);
        if (runs() > 2) {
            EXPECT_EQ(run(3).input, "");
        }
    }
}

TEST_F(DashboardTest, SearchesOnceForAnotherTokenSecret) {
    fake("kubectl", kubectlScript("cat \"$r/stdin.$n\"", "exit 1"));
    listing("apiVersion: v1\nitems:\n"
            "- apiVersion: v1\n  data:\n    token: eA==\n  kind: Secret\n  metadata:\n    name: other\n"
            "- apiVersion: v1\n  data:\n    token: eQ==\n  kind: Secret\n  metadata:\n"
            "    annotations:\n      kubernetes.io/service-account.name: kubernetes-dashboard-token\n"
            "    name: kubernetes-dashboard-token-x7q\n"
            "kind: List\nmetadata:\n  resourceVersion: \"\"\n");
    secret("kubernetes-dashboard-token-x7q", secretYaml("kubernetes-dashboard-token-x7q", "  token: dG9rZW4="));
    Outcome o = ostra({"dashboard", "token"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "WARNING: Dashboard admin token secret not found, searching for available tokens...\n");
    EXPECT_THAT(o.out, HasSubstr("INFO: Using token secret: kubernetes-dashboard-token-x7q\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO: \ndG9rZW4=\nINFO: \n"));  // cat echoes the encoded text back
    Args getFound{"get", "secret", "kubernetes-dashboard-token-x7q", "--namespace", "kubernetes-dashboard", "-o", "yaml"};
    EXPECT_EQ(argLists(), (std::vector<Args>{kGetAdmin, kList, getFound, kDecodeStdin}));
}

TEST_F(DashboardTest, Failures) {
    struct Case {
        const char* name;
        std::string adminSecret;  // empty: missing
        std::string list;         // empty: listing fails
        std::string error;
        std::vector<Args> runs;
    };
    Args getGone{"get", "secret", "kubernetes-dashboard-token-gone", "--namespace", "kubernetes-dashboard", "-o", "yaml"};
    const Case cases[] = {
        {"no token line", secretYaml("dashboard-admin-token", "  tokens-none: x"), "",
         "failed to get dashboard token: token not found in secret data", {kGetAdmin}},
        {"nothing matches both words", "", "apiVersion: v1\nitems:\n- metadata:\n    name: default-token\n",
         "failed to get dashboard token: no dashboard token secrets found in namespace kubernetes-dashboard",
         {kGetAdmin, kList}},
        {"listing fails", "", "",
         "failed to get dashboard token: failed to list secrets in namespace kubernetes-dashboard: getting resource: executing kubectl "
         "[get secrets --namespace kubernetes-dashboard -o yaml]: exit status 1\nstderr: forbidden\n",
         {kGetAdmin, kList}},
        {"the secret found cannot be read either", "", "items:\n- metadata:\n    name: kubernetes-dashboard-token-gone\n",
         "failed to get dashboard token: reading token secret kubernetes-dashboard-token-gone: getting resource: executing kubectl "
         "[get secret kubernetes-dashboard-token-gone --namespace kubernetes-dashboard -o yaml]: exit status 1"
         "\nstderr: Error from server (NotFound)\n",
         {kGetAdmin, kList, getGone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(rec_);
        std::filesystem::create_directories(rec_);
        std::filesystem::remove(bin_ / "secret.dashboard-admin-token");
        std::filesystem::remove(bin_ / "list");
        fake("kubectl", kubectlScript("cat \"$r/stdin.$n\"", "exit 1"));
        if (!c.adminSecret.empty()) secret("dashboard-admin-token", c.adminSecret);
        if (!c.list.empty()) listing(c.list);
        Outcome o = ostra({"dashboard", "token"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_THAT(o.err, HasSubstr("ERROR: Command execution failed\n"));
        EXPECT_EQ(argLists(), c.runs);
    }
}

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
