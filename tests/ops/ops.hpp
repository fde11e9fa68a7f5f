#pragma once
// A project in a scratch directory and the ostra program run in it with fake tools first on
// PATH (tests/external/fake_tools.hpp records every run).

#include <gmock/gmock.h>

#include "tests/cli/harness.hpp"
#include "tests/external/fake_tools.hpp"

namespace ostra::test {

class OpsTest : public external::testing::FakeTools {
protected:
    void SetUp() override {
        FakeTools::SetUp();
        home_ = dir_ / "home";
        scaffold(home_);
    }

    Outcome ostra(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
        return runOstra(args, home_, env);
    }

    std::vector<std::vector<std::string>> argLists() const {
        std::vector<std::vector<std::string>> all;
        for (int i = 1; i <= runs(); ++i) all.push_back(run(i).args);
        return all;
    }

    std::filesystem::path home_;
};

}  // namespace ostra::test
