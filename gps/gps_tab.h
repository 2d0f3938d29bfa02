// The "GPS Locations" tab's displayed values (the editor's texts, the status and file lines, the
// upload progress) and its controls. Built by gps/gps_tab.cpp.
#pragma once

#include "app/observable.h"

class QLabel;
class QObject;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace q47 {

struct GpsTabUi {
    // Makes the displayed values with their first values, owned by owner.
    void create_values(QObject* owner);

    // Displayed values.
    StringVar* gps_slot_var = nullptr;
    StringVar* gps_name_var = nullptr;
    StringVar* gps_lat_var = nullptr;
    StringVar* gps_lon_var = nullptr;
    StringVar* gps_status_var = nullptr;
    StringVar* gps_file_var = nullptr;
    IntVar* gps_upload_progress_var = nullptr;

    // Controls.
    QPushButton* gps_download_button = nullptr;
    QPushButton* gps_upload_file_button = nullptr;
    QPushButton* gps_save_button = nullptr;
    QPushButton* gps_open_button = nullptr;
    QLabel* gps_status_label = nullptr;
    QProgressBar* gps_upload_progress = nullptr;
    QLabel* gps_tip_label = nullptr;
    QLabel* gps_file_label = nullptr;
    QListWidget* gps_listbox = nullptr;
    QLineEdit* gps_slot_entry = nullptr;
    QLineEdit* gps_name_entry = nullptr;
    QLineEdit* gps_lat_entry = nullptr;
    QLineEdit* gps_lon_entry = nullptr;
    QPushButton* gps_show_map_button = nullptr;
    QPushButton* gps_write_button = nullptr;
};

}  // namespace q47
