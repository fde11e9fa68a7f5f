/*
 * Builds restic argument lists and runs them with the repository and password in the child's
 * environment. Each operation adds the repository option when one is set, then calls run(), which
 * collects the environment anew, so both settings must be made before the first operation that
 * needs them. Failures come back wrapped with the step that failed.
 */
#include "internal/external/restic.hpp"

namespace ostra::external {

ResticTool::ResticTool() : BaseTool("restic", "restic") {}

std::shared_ptr<ResticTool> NewResticTool() { return std::make_shared<ResticTool>(); }

std::vector<std::pair<std::string, std::string>> ResticTool::getEnvironment() const {
    std::vector<std::pair<std::string, std::string>> env;
    if (!repository_.empty()) env.emplace_back("RESTIC_REPOSITORY", repository_);
    if (!password_.empty()) env.emplace_back("RESTIC_PASSWORD", password_);
    return env;
}

void ResticTool::addRepo(Args& args) const {
    if (!repository_.empty()) {
        args.push_back("--repo");
        args.push_back(repository_);
    }
}

Result<std::string> ResticTool::run(Context& ctx, const Args& args) {
    ExecOptions options;
    options.env = getEnvironment();
    return Run(ctx, args, options);
}

namespace {

// The context is put on the error only; on success the captured output is dropped.
Result<void> discard(Result<std::string> r, std::string_view context) {
    if (!r) return failWrap(r.error(), context);
    return {};
}

}  // namespace

Result<void> ResticTool::InitRepository(Context& ctx) {
    Args args{"init"};
    addRepo(args);
    return discard(run(ctx, args), "initializing repository");
}

Result<void> ResticTool::Check(Context& ctx) {
    Args args{"check"};
    addRepo(args);
    return discard(run(ctx, args), "checking repository");
}

Result<void> ResticTool::Backup(Context& ctx, const std::vector<std::string>& paths,
                                const std::vector<std::string>& excludes,
                                const std::vector<std::string>& tags) {
    Args args{"backup"};
    addRepo(args);
    args.insert(args.end(), paths.begin(), paths.end());
    // Each pattern becomes its own pair, such as "--exclude" and "*.tmp"; tags are added the same
    // way.
    for (const auto& e : excludes) args.insert(args.end(), {"--exclude", e});
    for (const auto& t : tags) args.insert(args.end(), {"--tag", t});
    return discard(run(ctx, args), "creating backup");
}

Result<void> ResticTool::Restore(Context& ctx, const std::string& snapshotID,
                                 const std::string& target) {
    Args args{"restore", snapshotID, "--target", target};
    addRepo(args);  // last, unlike the other operations
    return discard(run(ctx, args), "restoring backup");
}

Result<std::string> ResticTool::ListSnapshots(Context& ctx, const std::vector<std::string>& tags) {
    Args args{"snapshots", "--json"};
    addRepo(args);
    // restic treats repeated "--tag" options as alternatives, so a snapshot with one of the tags
    // is listed. No tags means no filter.
    for (const auto& t : tags) args.insert(args.end(), {"--tag", t});
    auto r = run(ctx, args);
    if (!r) return failWrap(r.error(), "listing snapshots");
    return r;
}

Result<void> ResticTool::Forget(Context& ctx, int keepLast, int keepDaily, int keepWeekly,
                                int keepMonthly, bool prune) {
    Args args{"forget"};
    addRepo(args);
    auto keep = [&](const char* flag, int n) {
        // Negative counts are left out like 0. With keepLast 7 and the others 0, only "--keep-last
        // 7" is passed.
        if (n > 0) args.insert(args.end(), {flag, std::to_string(n)});
    };
    keep("--keep-last", keepLast);
    keep("--keep-daily", keepDaily);
    keep("--keep-weekly", keepWeekly);
    keep("--keep-monthly", keepMonthly);
    // Without "--prune" restic removes the snapshots but leaves their unreferenced data in the
    // repository.
    if (prune) args.push_back("--prune");
    return discard(run(ctx, args), "forgetting snapshots");
}

}  // namespace ostra::external
