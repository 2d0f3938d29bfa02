// Every test process keeps the backups of its write commands in a folder of its own, removed when
// it ends: the in-process CLI runs and the programs the tests start (which inherit the variable)
// never write into the user's data folder. Tests that look at backups give their own folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "backup/backup_location.h"

namespace {

class BackupFolderEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "q47-test-backups-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "no temporary folder for backups";
        folder_ = pattern;
        ::setenv(q47::BACKUP_DIR_VARIABLE, folder_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

  private:
    std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const backup_folder =
    ::testing::AddGlobalTestEnvironment(new BackupFolderEnvironment);

}  // namespace
