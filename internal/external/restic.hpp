#pragma once
// restic operations as argument lists. The repository and its password reach restic through
// RESTIC_REPOSITORY and RESTIC_PASSWORD in the child's environment only: the password is never
// on a command line or in an error text, and our own environment is never touched.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/external/base.hpp"

namespace ostra::external {

class ResticTool : public BaseTool {
public:
    ResticTool();

    void SetRepository(std::string repo) { repository_ = std::move(repo); }
    void SetPassword(std::string password) { password_ = std::move(password); }

    Result<void> InitRepository(Context& ctx);
    Result<void> Check(Context& ctx);
    Result<void> Backup(Context& ctx, const std::vector<std::string>& paths,
                        const std::vector<std::string>& excludes,
                        const std::vector<std::string>& tags);
    Result<void> Restore(Context& ctx, const std::string& snapshotID, const std::string& target);
    // restic's JSON list of snapshots, unparsed.
    Result<std::string> ListSnapshots(Context& ctx, const std::vector<std::string>& tags);
    // A count of 0 leaves that rule out.
    Result<void> Forget(Context& ctx, int keepLast, int keepDaily, int keepWeekly, int keepMonthly,
                        bool prune);

    // The variables given to the child: only those whose setting is not empty.
    std::vector<std::pair<std::string, std::string>> getEnvironment() const;

private:
    Result<std::string> run(Context& ctx, const Args& args);
    void addRepo(Args& args) const;

    std::string repository_;
    std::string password_;
};

std::shared_ptr<ResticTool> NewResticTool();

}  // namespace ostra::external
