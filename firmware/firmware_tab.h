// The "Update Firmware" tab's displayed values (the file's texts, the compass version, the status
// line, both progress values, the force-upload flag and mode) and its controls. Built by
// firmware/firmware_tab.cpp.
#pragma once

#include "app/observable.h"

class QCheckBox;
class QLabel;
class QObject;
class QProgressBar;
class QPushButton;

namespace q47 {

class VarComboBox;

struct FirmwareTabUi {
    // Makes the displayed values with their first values, owned by owner.
    void create_values(QObject* owner);

    // Displayed values.
    StringVar* firmware_file_var = nullptr;
    StringVar* firmware_status_var = nullptr;
    StringVar* firmware_file_size_var = nullptr;
    StringVar* firmware_file_version_var = nullptr;
    StringVar* compass_firmware_version_var = nullptr;
    IntVar* firmware_upload_progress_var = nullptr;
    IntVar* firmware_verify_progress_var = nullptr;
    BoolVar* force_upload_var = nullptr;
    StringVar* force_upload_mode_var = nullptr;

    // Controls; select_firmware_button is disabled until Connect.
    QPushButton* select_firmware_button = nullptr;
    QPushButton* start_update_button = nullptr;
    QProgressBar* upload_progress = nullptr;
    QProgressBar* verify_progress = nullptr;
    QCheckBox* force_upload_check = nullptr;
    VarComboBox* force_mode_combo = nullptr;
    QLabel* force_upload_warning_label = nullptr;
};

}  // namespace q47
