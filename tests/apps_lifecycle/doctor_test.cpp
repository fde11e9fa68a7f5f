// ostra app doctor: finding the Job, the runs, the clean-up on every way out (an interrupt
// included), the listing.

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Builds the line by appending because the character takes three bytes in UTF-8, so the
// `std::string` constructor that repeats a single `char` cannot produce it.
std::string separator() {
    std::string line;
    for (int i = 0; i < 64; ++i) line += "\u2500";
    return line;
}

// The ConfigMap stands before the Job and has a name of its own, so a search that took the first
// name in the output would find `checks` instead of `web-doctor`.
constexpr const char* kKustomized =
    "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: checks\n  namespace: web\n---\n"
    "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: web-doctor\n  namespace: web\n";

// The fake kubectl prints the file `kustomized` for its `kustomize` sub-command, so a test can
// change the Job without a new script, or change single steps through `kubectl()`. The `Args`
// helpers spell out the calls of a run, which tests put together in order: kustomize, delete the
// old Job, apply, wait, logs, clean up.
class DoctorTest : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        doctorDir_ = (home_ / "apps/web/doctor").string();
        writeFile(home_ / "apps/web/doctor/kustomization.yaml", "resources: [job.yaml]\n");
        kustomized(kKustomized);
        kubectl();
    }

    void kustomized(const std::string& text) { writeFile(dir_ / "kustomized", text); }

    // kubectl answering by sub-command (others first); the Job's log is "all checks passed".
    void kubectl(const std::string& wait = "", const std::string& others = "") {
        // The shell takes the first branch that matches, so a pattern in `others` overrides the
        // default for the same sub-command. One that matches no branch, such as `apply` or
        // `delete` by default, ends with status 0, and so does `wait` when its text is empty.
        fake("kubectl", "case \"$1\" in " + others + " kustomize) cat '" +
                            (dir_ / "kustomized").string() + "';; wait) " + wait +
                            ";; logs) echo 'all checks passed';; esac");
    }

    Args kustomize() { return {"kustomize", doctorDir_}; }
    // Removes a Job left by an earlier run, since Kubernetes does not let the pod template of an
    // existing Job be changed by another apply. A failure here does not stop the run, as there may
    // be no such Job.
    Args deleteJob() { return {"delete", "job", "web-doctor", "-n", "web"}; }
    Args apply() { return {"apply", "-k", doctorDir_}; }
    // The default of 120 is the timeout ostra uses when `--timeout` is not given.
    Args wait(const std::string& timeout = "120") {
        return {"wait", "--for=condition=complete",  "job/web-doctor", "-n",
                "web",  "--timeout=" + timeout + "s"};
    }
    Args logs() { return {"logs", "job/web-doctor", "-n", "web"}; }
    Args cleanUp() { return {"delete", "-k", doctorDir_}; }

    std::string doctorDir_;
};

TEST_F(DoctorTest, SuccessfulRunShowsTheLogAndCleansUp) {
    Outcome o = ostra({"app", "doctor", "web"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The log ends with its own newline and ostra adds one more, hence the empty line before the
    // second separator.
    EXPECT_EQ(o.out,
              "\n=== Running diagnostics for: web ===\n\n"
              "INFO: Doctor directory: " +
                  doctorDir_ +
                  "\n"
                  "INFO: \n"
                  "INFO: Deploying diagnostic resources...\n"
                  "INFO: Monitoring job: web-doctor (namespace: web)\n"
                  "INFO: Waiting for diagnostics to complete (timeout: 120s)...\n"
                  "SUCCESS: Diagnostics completed successfully!\n"
                  "INFO: Results:\n"
                  "INFO: " +
                  separator() +
                  "\n"
                  "all checks passed\n\n"
                  "INFO: " +
                  separator() +
                  "\n"
                  "SUCCESS: Diagnostics for web completed!\n"
                  "INFO: Cleaning up diagnostic resources...\n");
    EXPECT_EQ(o.err, "");
    // The log is fetched before the clean-up, because deleting the Job takes its pods and their
    // log away.
    EXPECT_EQ(calls(),
              (std::vector<Args>{kustomize(), deleteJob(), apply(), wait(), logs(), cleanUp()}));
}

TEST_F(DoctorTest, JobThatDoesNotCompleteInTime) {
    // A failing wait is enough to be treated as a timeout, so the test does not spend the 30
    // seconds.
    kubectl("exit 1");
    Outcome o = ostra({"app", "doctor", "web", "--timeout", "30"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, StartsWith("WARNING: Job did not complete within 30 seconds\n"));
    EXPECT_EQ(errorField(o.err), "diagnostic job did not complete within timeout");
    // On this path one separator stands above the log and none follows it, unlike after a
    // successful run.
    EXPECT_THAT(o.out, EndsWith("INFO: Waiting for diagnostics to complete (timeout: 30s)...\n"
                                "INFO: Showing current logs:\n"
                                "INFO: " +
                                separator() +
                                "\n"
                                "all checks passed\n\n"
                                "INFO: Cleaning up diagnostic resources...\n"));
    EXPECT_EQ(calls(), (std::vector<Args>{kustomize(), deleteJob(), apply(), wait("30"), logs(),
                                          cleanUp()}));

    // No log either, and nothing left to delete.
    kubectl("exit 1", "logs|delete) exit 1;;");
    // The `delete` branch also fails the removal of the old Job at the start. The run goes on
    // regardless, and the failed clean-up at the end turns into the note about nothing to clean
    // up.
    o = ostra({"app", "doctor", "web"});
    EXPECT_THAT(
        o.out,
        EndsWith(
            "INFO: " + separator() +
            "\nINFO: Could not retrieve logs\n"
            "INFO: Cleaning up diagnostic resources...\nINFO:    (No resources to clean up)\n"));
}

TEST_F(DoctorTest, KeepLeavesTheResources) {
    Outcome o = ostra({"app", "doctor", "web", "--keep"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, EndsWith("SUCCESS: Diagnostics for web completed!\n"
                                "INFO: Keeping diagnostic resources (--keep flag specified)\n"
                                "INFO:    To manually cleanup later: kubectl delete -k " +
                                doctorDir_ + "\n"));
    // With the log as the last call, no `delete -k` was made.
    EXPECT_EQ(calls().back(), logs());
}

TEST_F(DoctorTest, FailedApplyStillCleansUp) {
    kubectl("", "apply) echo 'bad manifest' >&2; exit 1;;");
    Outcome o = ostra({"app", "doctor", "web"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "failed to apply diagnostic resources: executing kubectl [apply -k " + doctorDir_ +
                  "]: exit status 1\nstderr: bad manifest\n");
    // Clean-up follows a failed apply because some of the resources may already have been created.
    // The wait and the log are skipped.
    EXPECT_EQ(calls(), (std::vector<Args>{kustomize(), deleteJob(), apply(), cleanUp()}));
}

// The namespace and the Job's name come from line-by-line substring tests.
TEST_F(DoctorTest, FindingTheJob) {
    // The first namespace line of the whole output counts, even from another resource, and the
    // name is the first line containing `name:` after `kind: Job`, which is why the label gives
    // `probe`. Values that start with a dash are refused, because kubectl would read them as
    // options: `delete job --all` would remove the Jobs of a whole namespace.
    struct Case {
        const char* what;
        std::string kustomized;
        // The delete of the old Job is a handy place to look, since it carries both the name and
        // the namespace that were found.
        Args deleteJob;     // the first run after kustomize
        std::string error;  // instead, when set
    } cases[] = {
        {"no namespace anywhere",
         "kind: Job\nmetadata:\n  name: check\n",
         {"delete", "job", "check", "-n", "default"},
         ""},
        {"first namespace line wins",
         "kind: ConfigMap\nmetadata:\n  name: c\n  namespace: alpha\n---\nkind: Job\nmetadata:\n"
         "  name: check\n  namespace: beta\n",
         {"delete", "job", "check", "-n", "alpha"},
         ""},
        {"a label ending in name comes first",
         "kind: Job\nmetadata:\n  labels:\n    app.kubernetes.io/name: probe\n  name: check\n",
         {"delete", "job", "probe", "-n", "default"},
         ""},
        {"namespace after the name",
         "kind: Job\nmetadata:\n  name: check\n  namespace: web\n",
         {"delete", "job", "check", "-n", "web"},
         ""},
        {"no Job",
         "kind: ConfigMap\nmetadata:\n  name: x\n",
         {},
         "failed to extract job information: could not find job name in kustomization"},
        {"a name that is an option",
         "kind: Job\nmetadata:\n  name: --all\n",
         {},
         "failed to extract job information: invalid job name \"--all\" in kustomization"},
        {"a namespace that is an option",
         "kind: Job\nmetadata:\n  name: j\n  namespace: -A\n",
         {},
         "failed to extract job information: invalid namespace \"-A\" in kustomization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kustomized(c.kustomized);
        int before = runs();
        Outcome o = ostra({"app", "doctor", "web"});
        if (c.error.empty()) {
            EXPECT_EQ(o.status, 0) << o.err;
            // Stops the test before `run` is asked for a call that was not recorded. Runs are
            // counted from 1, so `before + 1` is kustomize and `before + 2` the delete.
            ASSERT_GE(runs(), before + 2);
            EXPECT_EQ(run(before + 2).args, c.deleteJob);
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(errorField(o.err), c.error);
            EXPECT_EQ(runs(), before + 1);  // nothing applied, nothing to clean up
        }
    }

    // This branch comes ahead of the built-in `kustomize` one and so replaces it.
    kubectl("", "kustomize) echo 'no such dir' >&2; exit 1;;");
    Outcome o = ostra({"app", "doctor", "web"});
    EXPECT_EQ(errorField(o.err),
              "failed to extract job information: failed to run kubectl kustomize: "
              "executing kubectl [kustomize " +
                  doctorDir_ + "]: exit status 1\nstderr: no such dir\n");
}

TEST_F(DoctorTest, ListingAndMissingPieces) {
    // Gives the listing one of each kind: an app with a doctor directory, one without, and a plain
    // file among the apps. Only `postgres` and `web` may be listed, in alphabetical order.
    fs::create_directories(home_ / "apps/postgres/doctor");
    fs::create_directories(home_ / "apps/plain");
    writeFile(home_ / "apps/file", "");
    Outcome list = ostra({"app", "doctor"});
    // Listing is the answer to a missing name, so the status is still that of an error.
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "INFO: Available doctors:\nINFO:   - postgres\nINFO:   - web\n");
    EXPECT_EQ(errorField(list.err), "app name required");

    Outcome plain = ostra({"app", "doctor", "plain"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_THAT(plain.err, StartsWith("ERROR: Doctor directory not found: " +
                                      (home_ / "apps/plain/doctor").string() + "\n"));
    EXPECT_EQ(plain.out, "INFO: \nINFO: Available doctors:\nINFO:   - postgres\nINFO:   - web\n");
    EXPECT_EQ(errorField(plain.err), "app 'plain' has no doctor directory");

    // `postgres` is listed although it cannot run: the listing looks for the directory, while a
    // run also needs `kustomization.yaml` in it.
    Outcome noKustomization = ostra({"app", "doctor", "postgres"});
    EXPECT_EQ(errorField(noKustomization.err),
              "kustomization.yaml not found in " + (home_ / "apps/postgres/doctor").string());

    // Takes the doctors away first, leaving `plain` and the file, so that an `apps` directory
    // without doctors and a missing `apps` directory are told apart.
    fs::remove_all(home_ / "apps/postgres");
    fs::remove_all(home_ / "apps/web");
    EXPECT_EQ(ostra({"app", "doctor"}).out, "INFO: Available doctors:\nINFO:   (none found)\n");
    fs::remove_all(home_ / "apps");
    EXPECT_EQ(errorField(ostra({"app", "doctor"}).err), "failed to read apps directory: open " +
                                                            (home_ / "apps").string() +
                                                            ": no such file or directory");
    EXPECT_EQ(runs(), 0);

    // kubectl is required even for the listing.
    Outcome noKubectl = ostra({"app", "doctor"}, "", {{"PATH", "/nonexistent"}});
    EXPECT_EQ(errorField(noKubectl.err),
              "required tools not available: missing required tools: [kubectl]");
}

// The log stream reaches ostra's own standard output and error as it comes, cleaned of
// control characters.
TEST_F(DoctorTest, FollowPassesTheLogThrough) {
    // The doubled backslash leaves `\033` for the shell's `printf`, which turns it into an escape
    // character. In the output that character becomes `?`, and the printable `[2J` after it stays.
    kubectl("", "logs) printf 'line one\\033[2J\\n'; echo live-err >&2;;");
    Outcome o = ostra({"app", "doctor", "web", "--follow"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("INFO: Monitoring job: web-doctor (namespace: web)\n"
                                 "INFO: Following logs in real-time (Ctrl+C to stop)...\n"
                                 "INFO: " +
                                 separator() +
                                 "\nline one?[2J\n"
                                 "INFO: " +
                                 separator() +
                                 "\nSUCCESS: Diagnostics for web completed!\n"
                                 "INFO: Cleaning up diagnostic resources...\n"));
    EXPECT_EQ(o.err, "live-err\n");
    // Following takes the place of the wait and of the later log fetch, so `logs -f` is the single
    // call between apply and clean-up.
    EXPECT_EQ(calls(), (std::vector<Args>{kustomize(),
                                          deleteJob(),
                                          apply(),
                                          {"logs", "-f", "job/web-doctor", "-n", "web"},
                                          cleanUp()}));
}

// An interrupt once the Job is applied kills the running kubectl, deletes the resources
// (unless --keep) and ends with status 1 without a failure report.
TEST_F(DoctorTest, InterruptStillCleansUp) {
    // The fake kubectl writes this file when it reaches the step under test, which tells the
    // harness when to send the signal.
    fs::path marker = dir_ / "ostra.pid";
    struct Case {
        const char* what;
        Args extra;
        int signal;
        bool cleansUp;
    } cases[] = {
        {"during the wait", {}, SIGINT, true},
        {"during the wait, kept", {"--keep"}, SIGTERM, false},
        {"during the follow pause", {"--follow"}, SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by the previous case would set off the signal before the new run got to its
        // step.
        fs::remove(marker);
        bool follow = c.extra == Args{"--follow"};
        // When following, the file is written during the apply and the signal comes 300 ms later,
        // in the pause before `logs -f` starts, so no log call is expected. Otherwise it comes 50
        // ms into a wait that would sleep for 30 seconds.
        if (follow)
            kubectl("", "apply) " + notePid(marker) + ";;");
        else
            kubectl(notePid(marker) + "; sleep 30");
        int before = runs();
        Args args{"app", "doctor", "web"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto start = std::chrono::steady_clock::now();
        Outcome o = ostraInterrupted(args, marker.string(), c.signal,
                                     std::chrono::milliseconds(follow ? 300 : 50));
        // Far below the 30 seconds of the sleep, so ostra cannot have waited for kubectl to end by
        // itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "");
        std::vector<Args> all = calls();
        // Drops the calls of earlier cases, as the record covers the whole test.
        all.erase(all.begin(), all.begin() + before);
        std::vector<Args> expected{kustomize(), deleteJob(), apply()};
        if (!follow) expected.push_back(wait());
        if (c.cleansUp) expected.push_back(cleanUp());
        EXPECT_EQ(all, expected);
        EXPECT_THAT(o.out,
                    EndsWith(c.cleansUp ? "INFO: Cleaning up diagnostic resources...\n"
                                        : "INFO:    To manually cleanup later: kubectl delete -k " +
                                              doctorDir_ + "\n"));
    }
}

// A second interrupt does not wait for the clean-up.
TEST_F(DoctorTest, SecondInterruptEndsAtOnce) {
    fs::path first = dir_ / "first.pid", second = dir_ / "second.pid";
    // The wait and the clean-up both hang for 30 seconds after writing their files. The test on
    // `-k` tells the clean-up from the earlier `delete job`, which has to return at once or the
    // run would never get to the wait.
    kubectl(notePid(first) + "; sleep 30",
            "delete) [ \"$2\" = -k ] && { " + notePid(second) + "; sleep 30; };;");
    // Sends the second interrupt from the side, because the main thread is blocked until ostra
    // ends. It polls every 5 ms, for up to 2000 rounds, until the clean-up has begun.
    std::thread again([&] {
        for (int i = 0; i < 2000 && !fs::exists(second); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The file can exist a moment before the process number is in it, so the thread gives the
        // writer some time before reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(std::stoi(external::testing::readFile(second)), SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    Outcome o = ostraInterrupted({"app", "doctor", "web"}, first.string(), SIGINT);
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // `std::thread` ends the program.
    again.join();
    // Either sleep alone would take 30 seconds, so staying below 10 shows that neither was waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(o.status, 1);
    // The clean-up had been started when the second interrupt arrived, and nothing was run after
    // it.
    EXPECT_EQ(calls().back(), cleanUp());
}

}  // namespace
}  // namespace ostra::test
