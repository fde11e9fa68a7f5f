// Argument lists, inputs and failure texts of the kubectl, talosctl and restic operations,
// and the tool manager, against fake executables.

#include <functional>

#include "fake_tools.hpp"
#include "internal/external/manager.hpp"

namespace ostra::external {
namespace {

using testing::FakeTools;

// Drops the value and keeps the error, so that operations returning text fit in the same tables as
// those returning nothing.
Result<void> voided(Result<std::string> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// Calls the tool classes inside the test process, unlike a run of the whole program. The shared
// context has no time limit.
class ToolsTest : public FakeTools {
protected:
    Context ctx{RootContext()};
};

// Each row runs one operation on a new KubectlTool and compares the complete argument list, so
// order matters as much as content.
TEST_F(ToolsTest, KubectlArgumentLists) {
    fake("kubectl", "echo output");
    // An empty string means "leave the flag out": no kubeconfig gives no --kubeconfig, no
    // namespace gives no --namespace, and no timeout gives no --timeout. When a kubeconfig is set,
    // its flag comes before the subcommand.
    struct Case {
        std::string kubeconfig;
        // Lets each row hold a different call with its own arguments, while the loop supplies the
        // tool and the context.
        std::function<Result<void>(KubectlTool&, Context&)> call;
        Args want;
    } cases[] = {
        {"/k/config",
         [](auto& k, auto& c) { return voided(k.GetNodes(c)); },
         {"--kubeconfig", "/k/config", "get", "nodes", "-o", "wide"}},
        {"",
         [](auto& k, auto& c) { return voided(k.GetNodes(c)); },
         {"get", "nodes", "-o", "wide"}},
        {"",
         [](auto& k, auto& c) { return k.ApplyKustomize(c, "/p/app", "ns", true); },
         {"apply", "-k", "/p/app", "--namespace", "ns", "--dry-run=client"}},
        {"/kc",
         [](auto& k, auto& c) { return k.ApplyKustomize(c, "/p/app", "", false); },
         {"--kubeconfig", "/kc", "apply", "-k", "/p/app"}},
        {"",
         [](auto& k, auto& c) { return k.Delete(c, "pod", "web", "ns", true); },
         {"delete", "pod", "web", "--namespace", "ns", "--ignore-not-found=true"}},
        {"",
         [](auto& k, auto& c) { return k.Delete(c, "pod", "web", "", false); },
         {"delete", "pod", "web"}},
        {"",
         [](auto& k, auto& c) { return voided(k.GetResource(c, "secret", "", "")); },
         {"get", "secret", "-o", "yaml"}},
        {"/kc",
         [](auto& k, auto& c) { return voided(k.GetResource(c, "secret", "s1", "ns")); },
         {"--kubeconfig", "/kc", "get", "secret", "s1", "--namespace", "ns", "-o", "yaml"}},
        {"",
         [](auto& k, auto& c) { return k.WaitForDeletion(c, "pod", "web", "ns", "60s"); },
         {"wait", "--for=delete", "pod/web", "--namespace", "ns", "--timeout=60s"}},
        {"",
         [](auto& k, auto& c) { return k.WaitForDeletion(c, "pod", "web", "", ""); },
         {"wait", "--for=delete", "pod/web"}},
        {"/kc",
         [](auto& k, auto& c) { return k.DeleteNamespace(c, "web", true); },
         {"--kubeconfig", "/kc", "delete", "namespace", "web", "--dry-run=client",
          "--ignore-not-found=true"}},
    };
    for (const auto& c : cases) {
        // Deleting the counter restarts the numbering of recorded runs, so run(1) below belongs to
        // this row and not to the first one.
        std::filesystem::remove(rec_ / "count");
        KubectlTool kubectl;
        kubectl.SetKubeconfig(c.kubeconfig);
        auto r = c.call(kubectl, ctx);
        ASSERT_TRUE(r) << r.error().message();
        // One operation must start exactly one process; the arguments of a second run would
        // otherwise go unnoticed.
        ASSERT_EQ(runs(), 1);
        EXPECT_EQ(run(1).args, c.want);
        // None of these operations may send anything on standard input.
        EXPECT_EQ(run(1).input, "");
    }
    KubectlTool kubectl;
    // The table threw the returned text away, so it is checked here: output comes back unchanged,
    // with its final newline.
    EXPECT_EQ(*kubectl.GetNodes(ctx), "output\n");
    EXPECT_EQ(*kubectl.GetResource(ctx, "pod", "", ""), "output\n");
}

// Failure texts are built in layers: the operation, the command with its arguments in brackets,
// the exit status, and then what the tool wrote to stderr.
TEST_F(ToolsTest, KubectlFailureTexts) {
    fake("kubectl", "echo denied >&2; exit 1");
    KubectlTool k;
    std::string runner = ": exit status 1\nstderr: denied\n";
    // The calls run while the array is being filled, and the loop afterwards only compares. In the
    // service account row the empty namespace is still passed as an argument, which shows as two
    // spaces after --namespace.
    struct Case {
        Result<void> got;
        std::string want;
    } cases[] = {
        {k.Apply(ctx, {"m"}, "", false),
         "applying manifest: executing kubectl [apply -f -]" + runner},
        {k.ApplyKustomize(ctx, "d", "", false),
         "applying kustomize: executing kubectl [apply -k d]" + runner},
        {k.Delete(ctx, "pod", "p", "", false),
         "deleting resource: executing kubectl [delete pod p]" + runner},
        {voided(k.GetResource(ctx, "pod", "p", "")),
         "getting resource: executing kubectl [get pod p -o yaml]" + runner},
        {k.WaitForDeletion(ctx, "pod", "p", "", ""),
         "waiting for deletion: executing kubectl [wait --for=delete pod/p]" + runner},
        {voided(k.GetNodes(ctx)), "getting nodes: executing kubectl [get nodes -o wide]" + runner},
        {voided(k.GetServiceAccountToken(ctx, "sa", "")),
         "getting service account secret: executing kubectl [get serviceaccount sa --namespace  -o "
         "jsonpath={.secrets[0].name}]" +
             runner},
        // The commands' own operations leave the wording to their callers.
        {k.ClusterInfo(ctx), "executing kubectl [cluster-info]" + runner},
        {voided(k.Kustomize(ctx, "d")), "executing kubectl [kustomize d]" + runner},
    };
    for (const auto& c : cases) {
        // Must stop the test on success, because error() may only be read from a result that holds
        // one.
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().message(), c.want);
    }
    // With the fake gone and PATH reduced to its directory, no kubectl can be found. The message
    // then names the missing tool, with no command or exit status, but keeps the operation's
    // prefix.
    std::filesystem::remove(bin_ / "kubectl");
    ::setenv("PATH", bin_.c_str(), 1);  // a real kubectl may be installed here
    KubectlTool missing;
    EXPECT_EQ(missing.GetNodes(ctx).error().message(), "getting nodes: tool kubectl not installed");
}

// A diff runs as every other operation does (the tool's child environment, the kubeconfig in
// front); only its exit status 1 is an answer instead of a failure.
TEST_F(ToolsTest, DiffVerdictsAndFailures) {
    KubectlTool k;
    k.SetKubeconfig("/kc");
    k.SetChildEnv({{"OSTRA_DIFF_TEST", "project"}});
    // Exit 0 means no difference and exit 1 means a difference, both with the printed text. Exit 2
    // is a failure with the usual message, but without an operation prefix.
    struct Case {
        std::string body;
        std::string manifest;
        Result<DiffOutcome> want;
    } cases[] = {
        {"echo same", "", DiffOutcome{false, "same\n"}},
        {"echo '+changed'; exit 1", "kind: Secret\n", DiffOutcome{true, "+changed\n"}},
        {"echo bad >&2; exit 2", "",
         fail("executing kubectl [--kubeconfig /kc diff -k /d]: exit status 2\nstderr: bad\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::filesystem::remove(rec_ / "count");
        fake("kubectl", c.body);
        // Without a manifest the directory is compared with `-k`. With one, the directory stays
        // empty and the text goes to standard input through `-f -`.
        auto r = c.manifest.empty() ? k.Diff(ctx, "/d") : k.Diff(ctx, "", c.manifest);
        // Success and failure must agree before either side is read, since the branches below take
        // the value or the error from both.
        ASSERT_EQ(r.has_value(), c.want.has_value());
        if (r) {
            EXPECT_EQ(r->differs, c.want->differs);
            EXPECT_EQ(r->out, c.want->out);
        } else {
            EXPECT_EQ(r.error().message(), c.want.error().message());
        }
        Args want{"--kubeconfig", "/kc", "diff", "-k", "/d"};
        if (!c.manifest.empty()) want = {"--kubeconfig", "/kc", "diff", "-f", "-"};
        EXPECT_EQ(run(1).args, want);
        EXPECT_EQ(run(1).input, c.manifest);
        // A variable set with SetChildEnv has to appear in the environment the fake recorded.
        EXPECT_NE(run(1).env.find("OSTRA_DIFF_TEST=project\n"), std::string::npos);
    }
}

TEST_F(ToolsTest, ApplyFeedsEachManifestAndStopsAtTheFirstFailure) {
    // $n is the number of the run, so only the second manifest is refused. The closing `exit 0` is
    // needed because the failed test in the other runs would otherwise leave status 1.
    fake("kubectl", "[ $n = 2 ] && { echo 'bad manifest' >&2; exit 1; }; exit 0");
    KubectlTool k;
    auto r = k.Apply(ctx, {"one: 1\n", "two: 2\n", "three: 3\n"}, "ns", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "applying manifest: executing kubectl [apply -f - --namespace ns --dry-run=client]: "
              "exit status 1\nstderr: bad manifest\n");
    // Each manifest gets its own kubectl process, and the third is never sent. The first has
    // already been applied by then, so a failure leaves the earlier manifests in place.
    ASSERT_EQ(runs(), 2);
    EXPECT_EQ(run(1).input, "one: 1\n");
    EXPECT_EQ(run(2).input, "two: 2\n");
    EXPECT_EQ(run(1).args, (Args{"apply", "-f", "-", "--namespace", "ns", "--dry-run=client"}));
}

TEST_F(ToolsTest, CreateSecretSendsValuesOnStandardInputOnly) {
    // The values hold quotes, a line break and nothing at all, to test the encoding. The map sorts
    // its keys, so the JSON below lists empty, password, token.
    const std::map<std::string, std::string> data{
        {"password", "hunter2 \"quoted\""}, {"token", "s3cr3t\nline"}, {"empty", ""}};
    // The delete fails (cluster hiccup) and is ignored; the create then fails and is reported.
    fake("kubectl", "echo \"failure $n\" >&2; exit 1");
    KubectlTool k;
    k.SetKubeconfig("/kc");
    auto r = k.CreateSecret(ctx, "app-secrets", "app", data);
    ASSERT_FALSE(r);
    // "failure 2" is the output of the second run, which proves that the reported error comes from
    // the create and not from the ignored delete.
    EXPECT_EQ(r.error().message(),
              "creating secret: executing kubectl [--kubeconfig /kc create -f - --namespace app]: "
              "exit status 1\nstderr: failure 2\n");
    ASSERT_EQ(runs(), 2);
    // The old secret is deleted first because `create` refuses a name that already exists. The
    // delete carries only the name, so no value is exposed there.
    EXPECT_EQ(run(1).args, (Args{"--kubeconfig", "/kc", "delete", "secret", "app-secrets",
                                 "--namespace", "app", "--ignore-not-found=true"}));
    EXPECT_EQ(run(2).args,
              (Args{"--kubeconfig", "/kc", "create", "-f", "-", "--namespace", "app"}));
    // Values are base64 encoded under "data", so quotes and line breaks need no JSON escaping. An
    // empty value stays an empty string instead of being dropped.
    EXPECT_EQ(
        run(2).input,
        R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"app-secrets","namespace":"app"},)"
        R"("type":"Opaque","data":{"empty":"","password":"aHVudGVyMiAicXVvdGVkIg==",)"
        R"("token":"czNjcjN0CmxpbmU="}})"
        "\n");
    // Command lines are visible to other processes, so no argument of either run may contain a
    // value in plain form. The empty value is skipped because an empty string is found in every
    // argument.
    for (int n = 1; n <= 2; ++n)
        for (const auto& [key, value] : data)
            for (const auto& arg : run(n).args)
                if (!value.empty()) {
                    EXPECT_EQ(arg.find(value), std::string::npos);
                }

    std::filesystem::remove(rec_ / "count");
    fake("kubectl");
    KubectlTool plain;
    ASSERT_TRUE(plain.CreateSecret(ctx, "s", "", {{"k", "v"}, {"q\"\\\x01", "ab"}}));
    EXPECT_EQ(run(2).args, (Args{"create", "-f", "-"}));
    EXPECT_EQ(run(2).input,
              R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s"},"type":"Opaque",)"
              R"("data":{"k":"dg==","q\"\\\u0001":"YWI="}})"
              "\n");
}

// Needs two calls: the first asks the service account for the name of its secret, the second reads
// the token from that secret.
TEST_F(ToolsTest, ServiceAccountToken) {
    // The secret name comes back padded; the token is returned exactly as printed.
    fake("kubectl", "[ $n = 1 ] && printf '  tok-secret \\n' || printf 'dG9rZW4=\\n'");
    KubectlTool k;
    auto token = k.GetServiceAccountToken(ctx, "admin", "kube-system");
    ASSERT_TRUE(token) << token.error().message();
    // The token is neither decoded nor trimmed, so a caller gets base64 text with the newline at
    // its end.
    EXPECT_EQ(*token, "dG9rZW4=\n");
    EXPECT_EQ(run(1).args, (Args{"get", "serviceaccount", "admin", "--namespace", "kube-system",
                                 "-o", "jsonpath={.secrets[0].name}"}));
    // The first call printed "  tok-secret " with a line break, yet the name arrives here without
    // padding; untrimmed it would name no existing secret.
    EXPECT_EQ(run(2).args, (Args{"get", "secret", "tok-secret", "--namespace", "kube-system", "-o",
                                 "jsonpath={.data.token}"}));

    std::filesystem::remove(rec_ / "count");
    // A name of only white space counts as none. The fake would fail on a second call, but the run
    // count below shows that none is made.
    fake("kubectl", "[ $n = 1 ] && echo ' ' || { echo no >&2; exit 1; }");
    auto none = k.GetServiceAccountToken(ctx, "admin", "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no secret found for service account admin");
    EXPECT_EQ(runs(), 1);

    std::filesystem::remove(rec_ / "count");
    // Here the name is found and the token lookup fails, so the message carries the prefix of the
    // second step instead of the first.
    fake("kubectl", "[ $n = 1 ] && echo name || { echo no >&2; exit 1; }");
    EXPECT_EQ(k.GetServiceAccountToken(ctx, "admin", "").error().message(),
              "getting token from secret: executing kubectl [get secret name --namespace  -o "
              "jsonpath={.data.token}]: exit status 1\nstderr: no\n");
}

TEST_F(ToolsTest, TalosctlArgumentLists) {
    fake("talosctl", "echo talos-out");
    // Endpoints and nodes are set on the tool, but each operation decides which of them it uses.
    // The `gen` rows show none even when they are set, and `health` passes the endpoints and
    // leaves the nodes out.
    struct Case {
        std::string talosconfig;
        std::vector<std::string> endpoints, nodes;
        std::function<Result<void>(TalosctlTool&, Context&)> call;
        // Several endpoints or nodes follow a single flag: {a, b} becomes `--endpoints a b`, not
        // two flags. Empty lists add no flag, and both kinds come after the operation's own
        // arguments.
        Args want;
    } cases[] = {
        {"/t/talosconfig",
         {"10.0.0.1"},
         {"10.0.0.2"},
         [](auto& t, auto& c) { return t.GenerateSecrets(c); },
         {"--talosconfig", "/t/talosconfig", "gen", "secrets"}},
        {"",
         {"e"},
         {},
         [](auto& t, auto& c) { return t.GenerateConfig(c, "home", "https://vip:6443", "/out"); },
         {"gen", "config", "home", "https://vip:6443", "--output-dir", "/out"}},
        {"",
         {},
         {},
         [](auto& t, auto& c) {
             // The secrets file is named before the cluster and its endpoint, while the output
             // directory of GenerateConfig comes after them.
             return t.GenerateConfigWithSecrets(c, "home", "https://vip:6443", "secrets.yaml");
         },
         {"gen", "config", "--with-secrets", "secrets.yaml", "home", "https://vip:6443"}},
        {"",
         {"10.0.0.5"},
         {},
         [](auto& t, auto& c) { return t.ApplyConfig(c, "worker.yaml", true); },
         {"apply-config", "--insecure", "--file", "worker.yaml", "--endpoints", "10.0.0.5"}},
        {"",
         {"a", "b"},
         {"c", "d"},
         [](auto& t, auto& c) { return t.ApplyConfig(c, "cp.yaml", false); },
         {"apply-config", "--file", "cp.yaml", "--endpoints", "a", "b", "--nodes", "c", "d"}},
        {"/tc",
         {"10.0.0.1"},
         {"10.0.0.1"},
         [](auto& t, auto& c) { return t.Bootstrap(c); },
         {"--talosconfig", "/tc", "bootstrap", "--endpoints", "10.0.0.1", "--nodes", "10.0.0.1"}},
        {"",
         {"e"},
         {"n"},
         [](auto& t, auto& c) { return t.Kubeconfig(c, "/d/kubeconfig", true); },
         {"kubeconfig", "/d/kubeconfig", "--force", "--endpoints", "e", "--nodes", "n"}},
        {"",
         {"e"},
         {"n"},
         [](auto& t, auto& c) { return t.Kubeconfig(c, "", false); },
         {"kubeconfig", "--endpoints", "e", "--nodes", "n"}},
        {"",
         {"e"},
         {"n"},
         [](auto& t, auto& c) { return voided(t.Health(c)); },
         {"health", "--endpoints", "e"}},
        {"",
         {},
         {"n"},
         [](auto& t, auto& c) { return voided(t.List(c, "disks")); },
         {"list", "disks", "--nodes", "n"}},
        {"",
         {"e"},
         {"n"},
         [](auto& t, auto& c) { return t.Patch(c, "p.yaml", "machineconfig"); },
         {"patch", "machineconfig", "--patch-file", "p.yaml", "--endpoints", "e", "--nodes", "n"}},
        {"/tc",
         {},
         {},
         [](auto& t, auto& c) { return t.Reboot(c); },
         {"--talosconfig", "/tc", "reboot"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(rec_ / "count");
        TalosctlTool t;
        // All three settings are applied even when empty, so an empty value has to behave as if it
        // had never been set.
        t.SetTalosconfig(c.talosconfig);
        t.SetEndpoints(c.endpoints);
        t.SetNodes(c.nodes);
        auto r = c.call(t, ctx);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(run(1).args, c.want);
    }
    TalosctlTool t;
    // Checks the text that voided() dropped in the table: Health returns what talosctl printed.
    EXPECT_EQ(*t.Health(ctx), "talos-out\n");
}

// The same layers as for kubectl, here with exit status 2 to show that the tool's real status is
// reported. Nothing is configured, so the commands hold only the operations' own arguments.
TEST_F(ToolsTest, TalosctlFailureTexts) {
    fake("talosctl", "echo nope >&2; exit 2");
    TalosctlTool t;
    std::string tail = ": exit status 2\nstderr: nope\n";
    struct Case {
        Result<void> got;
        std::string want;
    } cases[] = {
        {t.GenerateSecrets(ctx), "generating secrets: executing talosctl [gen secrets]" + tail},
        {t.GenerateConfig(ctx, "c", "e", "o"),
         "generating config: executing talosctl [gen config c e --output-dir o]" + tail},
        {t.GenerateConfigWithSecrets(ctx, "c", "e", "s"),
         "generating config with secrets: executing talosctl [gen config --with-secrets s c e]" +
             tail},
        {t.ApplyConfig(ctx, "f", false),
         "applying config: executing talosctl [apply-config --file f]" + tail},
        {t.Bootstrap(ctx), "bootstrapping cluster: executing talosctl [bootstrap]" + tail},
        {t.Kubeconfig(ctx, "", false),
         "getting kubeconfig: executing talosctl [kubeconfig]" + tail},
        {voided(t.Health(ctx)), "checking health: executing talosctl [health]" + tail},
        {voided(t.List(ctx, "disks")), "listing disks: executing talosctl [list disks]" + tail},
        {t.Patch(ctx, "p", "mc"),
         "patching config: executing talosctl [patch mc --patch-file p]" + tail},
        {t.Reboot(ctx), "rebooting nodes: executing talosctl [reboot]" + tail},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().message(), c.want);
    }
}

// Looks up one variable in a recorded environment of NAME=value lines. A missing one gives
// "<unset>", so it can be told apart from one that is set to nothing.
std::string envValue(const std::string& env, const std::string& name) {
    std::string lines = "\n" + env;
    // Searching for the line break, the name and the equals sign together keeps BC from matching
    // inside ABC.
    size_t at = lines.find("\n" + name + "=");
    if (at == std::string::npos) return "<unset>";
    // Skips the line break, the name and the equals sign. For "A=1\nBC=x\n" and BC, the match is
    // at 4 and the value starts at 8, giving "x".
    at += name.size() + 2;
    return lines.substr(at, lines.find('\n', at) - at);
}

// The repository is passed both as --repo and in the environment, the password in the environment
// only, where it cannot show up in an argument list.
TEST_F(ToolsTest, ResticArgumentListsAndEnvironment) {
    fake("restic", "echo '[]'");
    // The retention counts of Forget are last, daily, weekly and monthly, in that order. A zero
    // leaves its flag out, so with all zeros and no pruning just `forget --repo /repo` remains.
    struct Case {
        std::function<Result<void>(ResticTool&, Context&)> call;
        Args want;
    } cases[] = {
        {[](auto& r, auto& c) { return r.InitRepository(c); }, {"init", "--repo", "/repo"}},
        {[](auto& r, auto& c) { return r.Check(c); }, {"check", "--repo", "/repo"}},
        {[](auto& r, auto& c) {
             // Paths come first, then the exclude patterns, then the tags. Unlike talosctl's
             // lists, each tag gets a flag of its own.
             return r.Backup(c, {"/a", "/b"}, {"*.tmp"}, {"t1", "t2", "t3"});
         },
         {"backup", "--repo", "/repo", "/a", "/b", "--exclude", "*.tmp", "--tag", "t1", "--tag",
          "t2", "--tag", "t3"}},
        {[](auto& r, auto& c) { return r.Restore(c, "abc123", "/target"); },
         {"restore", "abc123", "--target", "/target", "--repo", "/repo"}},
        {[](auto& r, auto& c) { return voided(r.ListSnapshots(c, {"x"})); },
         {"snapshots", "--json", "--repo", "/repo", "--tag", "x"}},
        {[](auto& r, auto& c) { return r.Forget(c, 0, 0, 0, 0, false); },
         {"forget", "--repo", "/repo"}},
        {[](auto& r, auto& c) { return r.Forget(c, 3, 7, 4, 12, true); },
         {"forget", "--repo", "/repo", "--keep-last", "3", "--keep-daily", "7", "--keep-weekly",
          "4", "--keep-monthly", "12", "--prune"}},
    };
    ::setenv("RESTIC_PASSWORD", "inherited-pw", 1);
    ::unsetenv("RESTIC_REPOSITORY");
    // The test process has a password of its own but no repository, so each row covers both
    // replacing an inherited variable and adding a new one.
    for (const auto& c : cases) {
        std::filesystem::remove(rec_ / "count");
        ResticTool restic;
        restic.SetRepository("/repo");
        restic.SetPassword("pw");
        auto r = c.call(restic, ctx);
        ASSERT_TRUE(r) << r.error().message();
        auto rec = run(1);
        EXPECT_EQ(rec.args, c.want);
        EXPECT_EQ(envValue(rec.env, "RESTIC_REPOSITORY"), "/repo");
        EXPECT_EQ(envValue(rec.env, "RESTIC_PASSWORD"), "pw");
        // The values must be given to the child alone. Setting them in this process would leak
        // them into every tool started later.
        EXPECT_STREQ(::getenv("RESTIC_PASSWORD"), "inherited-pw");
        EXPECT_EQ(::getenv("RESTIC_REPOSITORY"), nullptr);
    }

    // Nothing set: no --repo, and restic sees what we inherited.
    std::filesystem::remove(rec_ / "count");
    ResticTool bare;
    ASSERT_TRUE(bare.Check(ctx));
    EXPECT_EQ(run(1).args, Args{"check"});
    EXPECT_EQ(envValue(run(1).env, "RESTIC_PASSWORD"), "inherited-pw");
    // Even without a repository the variable is absent and not empty, so restic is not handed a
    // blank setting.
    EXPECT_EQ(envValue(run(1).env, "RESTIC_REPOSITORY"), "<unset>");
    ::unsetenv("RESTIC_PASSWORD");
}

// Messages quote the full command and restic's stderr, so the whole text is compared. A password
// passed as an argument would show up between the brackets.
TEST_F(ToolsTest, ResticFailureTextsHoldNoPassword) {
    fake("restic", "echo 'Fatal: wrong password' >&2; exit 1");
    ResticTool r;
    r.SetRepository("/repo");
    r.SetPassword("very-secret");
    std::string tail = ": exit status 1\nstderr: Fatal: wrong password\n";
    struct Case {
        Result<void> got;
        std::string want;
    } cases[] = {
        {r.InitRepository(ctx),
         "initializing repository: executing restic [init --repo /repo]" + tail},
        {r.Check(ctx), "checking repository: executing restic [check --repo /repo]" + tail},
        {r.Backup(ctx, {"/p"}, {}, {}),
         "creating backup: executing restic [backup --repo /repo /p]" + tail},
        {r.Restore(ctx, "id", "/t"),
         "restoring backup: executing restic [restore id --target /t --repo /repo]" + tail},
        {voided(r.ListSnapshots(ctx, {})),
         "listing snapshots: executing restic [snapshots --json --repo /repo]" + tail},
        {r.Forget(ctx, 1, 0, 0, 0, false),
         "forgetting snapshots: executing restic [forget --repo /repo --keep-last 1]" + tail},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().message(), c.want);
    }
    // Six failed operations must leave no password behind in this process either.
    EXPECT_EQ(::getenv("RESTIC_PASSWORD"), nullptr);
}

// The manager knows three tools and looks for them on PATH. Only kubectl has a fake here, so both
// the found and the missing case are covered.
TEST_F(ToolsTest, Manager) {
    // Only the fakes: the real restic must not be found.
    ::setenv("PATH", bin_.c_str(), 1);
    fake("kubectl", "[ \"$1\" = version ] && echo 'Client Version: v1.30' || exit 1");
    auto m = NewManager();
    // Missing tools stay in the list with false; they are not left out.
    EXPECT_EQ(m->ListTools(), (std::map<std::string, bool>{
                                  {"kubectl", true}, {"restic", false}, {"talosctl", false}}));
    EXPECT_TRUE(m->CheckTools(ctx, {"kubectl"}));
    // A name the manager does not know, such as helm, is reported just like a known tool that is
    // not installed. Tools that were found do not appear in the message.
    struct Case {
        std::vector<std::string> required;
        std::string want;
    } cases[] = {
        {{"kubectl", "helm"}, "missing required tools: [helm]"},
        {{"restic", "kubectl", "talosctl"}, "missing required tools: [restic talosctl]"},
    };
    for (const auto& c : cases) EXPECT_EQ(m->CheckTools(ctx, c.required).error().message(), c.want);

    // The version text is returned whole, with its line break.
    EXPECT_EQ(*m->GetToolVersion("kubectl"), "Client Version: v1.30\n");
    // Here the two cases do differ: an unknown name is "not found", a known tool without an
    // executable is "not installed".
    EXPECT_EQ(m->GetToolVersion("helm").error().message(), "tool helm not found");
    EXPECT_EQ(m->GetToolVersion("restic").error().message(), "tool restic not installed");
    // The tool objects can be reached even though neither program is installed; asking for their
    // names starts nothing.
    EXPECT_EQ(m->Talosctl().Name(), "talosctl");
    EXPECT_EQ(m->Restic().BinaryName(), "restic");
}

}  // namespace
}  // namespace ostra::external
