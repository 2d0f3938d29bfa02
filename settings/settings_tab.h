// The "Compass Settings" tab's displayed values (one per setting, as the settings map words them,
// and the colour radio buttons' own choice) and its controls. Built by settings/settings_tab.cpp.
#pragma once

#include "app/observable.h"

class QCheckBox;
class QLabel;
class QObject;
class QLineEdit;
class QPushButton;

namespace q47 {

class RadioGroup;
class VarComboBox;

struct SettingsTabUi {
    // Makes the displayed values with their first values, owned by owner.
    void create_values(QObject* owner);

    // Displayed values.
    StringVar* screen_color_var = nullptr;
    StringVar* brightness_var = nullptr;
    StringVar* rotation_var = nullptr;
    StringVar* switch_buttons_var = nullptr;
    StringVar* units_var = nullptr;
    StringVar* orientation_var = nullptr;
    StringVar* magnetic_declination_var = nullptr;
    StringVar* water_type_var = nullptr;
    StringVar* screen_layout_var = nullptr;
    StringVar* north_indicator_var = nullptr;
    StringVar* startup_text_var = nullptr;
    StringVar* color_choice_var = nullptr;  // the colour radio buttons, apart from the colour
    StringVar* settings_file_status_var = nullptr;  // the "Settings file" card's line

    // Controls.
    RadioGroup* color_radios = nullptr;
    VarComboBox* brightness_combo = nullptr;
    RadioGroup* rotation_radios = nullptr;
    QCheckBox* switch_buttons_check = nullptr;
    RadioGroup* units_radios = nullptr;
    VarComboBox* orientation_combo = nullptr;
    RadioGroup* water_type_radios = nullptr;
    QLineEdit* magnetic_declination_entry = nullptr;
    RadioGroup* screen_layout_radios = nullptr;
    RadioGroup* north_indicator_radios = nullptr;
    QLineEdit* startup_text_entry = nullptr;
    // The "Settings file" card (app/settings_file_ops.cpp).
    QPushButton* settings_file_save_button = nullptr;
    QPushButton* settings_file_open_button = nullptr;
    QLabel* settings_file_status_label = nullptr;
};

}  // namespace q47
