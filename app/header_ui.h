// The header and the right column of the main window: the port choice and the connection's
// displayed values, and their widgets (logo, port row, connection indicator, header status line,
// the hero picture and the Status card). Built by app/window_build.cpp.
#pragma once

#include "app/observable.h"

class QLabel;
class QObject;
class QProgressBar;
class QPushButton;

namespace q47 {

class ConnectionDot;
class VarComboBox;

struct HeaderUi {
    // Makes the displayed values with their first values, owned by owner.
    void create_values(QObject* owner);

    // Displayed values.
    StringVar* port_var = nullptr;              // the port box's choice
    StringVar* connected_info_var = nullptr;    // the header status line
    StringVar* software_version_var = nullptr;  // the Status card's software version text
    // What that version is of: "Compass firmware", "Firmware file", or empty with no version.
    StringVar* version_source_var = nullptr;
    // The Status card's bar: how far the settings read or "Save all" has come, in percent.
    IntVar* settings_progress_var = nullptr;

    // Widgets.
    QLabel* logo_label = nullptr;
    QLabel* subtitle_label = nullptr;
    VarComboBox* port_combo = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* disconnect_button = nullptr;
    QPushButton* write_all_button = nullptr;
    QPushButton* refresh_ports_button = nullptr;
    ConnectionDot* connection_dot = nullptr;
    QLabel* header_status_label = nullptr;
    QLabel* hero_label = nullptr;
    QLabel* status_label = nullptr;  // the Status card's line
    QLabel* version_source_label = nullptr;  // its caption: what the version is of
    QProgressBar* settings_progress = nullptr;
};

}  // namespace q47
