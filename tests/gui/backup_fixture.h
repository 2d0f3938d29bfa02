// The main window with a backup store of its own: Q47DPV_BACKUP_DIR points at a folder the test
// owns for as long as it runs (the window looks the store up at each write), and the store's
// backups are read back through the core.
#pragma once

#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "backup/backup_location.h"
#include "backup/backup_store.h"

namespace q47::test {

class BackupTest : public AppTest {
  protected:
    BackupTest() {
        if (const char* was = std::getenv(BACKUP_DIR_VARIABLE)) previous_ = was;
        use_backup_folder(folder_.filePath(QStringLiteral("backups")).toStdString());
    }
    ~BackupTest() override {
        if (previous_)
            setenv(BACKUP_DIR_VARIABLE, previous_->c_str(), 1);
        else
            unsetenv(BACKUP_DIR_VARIABLE);
    }

    // Seam: the store the window keeps its backups in from now on.
    void use_backup_folder(const std::string& directory) {
        directory_ = directory;
        setenv(BACKUP_DIR_VARIABLE, directory.c_str(), 1);
    }
    const std::string& backup_folder() const { return directory_; }
    // A path in the test's folder.
    std::string path_in_folder(const QString& name) const {
        return folder_.filePath(name).toStdString();
    }
    std::vector<BackupInfo> backups() const { return BackupStore(directory_).list(); }
    LoadedBackup load(const BackupInfo& info) const { return BackupStore(directory_).load(info); }

  private:
    QTemporaryDir folder_;
    std::string directory_;
    std::optional<std::string> previous_;
};

}  // namespace q47::test
