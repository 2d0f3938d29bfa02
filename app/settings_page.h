// The "Compass Settings" page (a frame in the window's "App" style): one control per compass
// setting in two columns of cards, the colour choice behind the colour radio buttons, the "Switch
// buttons" tick, the start-up defaults and the "Settings file" card. The page owns its controls and
// the texts they show; the window hands it the session's settings reads and writes, and the page
// keeps what Connect and a settings file need to know about them (the read since Connect, a file's
// values not yet written).
#pragma once

#include <QFrame>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/observable.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace q47 {

class DeviceSession;
class RadioGroup;
class UserDialogs;
class VarComboBox;

class SettingsPage : public QFrame {
    Q_OBJECT
  public:
    // The swatch drawn beside each colour radio button, "Color 1" -> "#7fdde7" and so on.
    static const std::vector<std::pair<std::string, std::string>>& swatch_colors();
    static inline const QString KEEP_FILE_VALUES_QUESTION = QStringLiteral(
        "The settings tab shows the values of the opened settings file, which have not been "
        "written to the compass.\n\nKeep them? Yes: the compass's settings are read but the tab "
        "keeps the file's values, for Save all to write. No: the tab shows the compass's "
        "settings.");

    // The session is asked only whether a settings read is under way; boxes go through dialogs.
    SettingsPage(const DeviceSession& session, UserDialogs& dialogs, QWidget* parent = nullptr);

    // Makes the page's cards and controls; once, after the page is placed in the window, so
    // they take the window's named styles and fonts while they are built.
    void build();

    // --- The texts shown ---
    // The eleven settings texts by setting key, as the settings map takes them.
    DisplayedValues displayed_values() const;
    // One setting's text by its key ("color", "brightness" ...), as if the user had chosen it.
    QString setting_text(const std::string& key) const;
    void set_setting_text(const std::string& key, const QString& text);
    // The settings map's default texts, the colour choice as after a read that gave no colour.
    void set_defaults();

    // --- The compass's settings (from the window, on the UI thread) ---
    // Connect begins: the last read is forgotten and, when an opened file's values are not yet
    // written and a read follows, the user is asked whether the read may replace them.
    void begin_connection(bool settings_read_follows);
    // A settings read's result: shown, unless the user chose to keep a file's values.
    void show_read(const SettingsReadResult& result, bool this_connection);
    // A "Save all" ended: a written file's values are no longer unwritten.
    void show_written(const WriteSummary& summary);
    // The last read of all settings since Connect, complete or not.
    const std::optional<SettingsReadResult>& read_since_connect() const {
        return read_since_connect_;
    }
    // A settings read is asked for and its result not yet shown.
    bool settings_being_read() const;

    // --- The "Settings file" card ---
    // Saves the settings shown, checked as "Save all" checks them, to a settings file: what the
    // last complete read since Connect found, with the user's edits (settings_file_from_read).
    void settings_save_file();
    // Fills the page from a settings file; nothing is sent to the compass.
    void settings_open_file();

    // The colour radio buttons' choice becomes the colour setting.
    void sync_color_choice();
    // The "Switch buttons" tick toggles the setting between Yes and No.
    void toggle_switch_buttons();

    // A button the window adds to the "Settings file" card, after the card's own (the window's
    // "Backups..."); it follows them in the Tab order.
    void add_file_card_button(QPushButton* button);

    // --- Keyboard and screen readers ---
    // The page's controls in reading order, each with the name a screen reader gives it (none
    // where its own text names it).
    std::vector<std::pair<QWidget*, QString>> controls_in_reading_order() const;

  private:
    void build_settings_file_card(QWidget* column);
    StringVar* setting_var(const std::string& key) const;

    const DeviceSession& session_;
    UserDialogs& dialogs_;

    std::optional<SettingsReadResult> read_since_connect_;
    // A settings file opened into the page whose values no "Save all" has written yet.
    bool file_unwritten_ = false;
    // The answer to KEEP_FILE_VALUES_QUESTION, for the read that Connect starts.
    std::optional<bool> keep_file_values_at_read_;

    // Displayed values.
    StringVar* screen_color_var_ = nullptr;
    StringVar* brightness_var_ = nullptr;
    StringVar* rotation_var_ = nullptr;
    StringVar* switch_buttons_var_ = nullptr;
    StringVar* units_var_ = nullptr;
    StringVar* orientation_var_ = nullptr;
    StringVar* magnetic_declination_var_ = nullptr;
    StringVar* water_type_var_ = nullptr;
    StringVar* screen_layout_var_ = nullptr;
    StringVar* north_indicator_var_ = nullptr;
    StringVar* startup_text_var_ = nullptr;
    StringVar* color_choice_var_ = nullptr;  // the colour radio buttons, apart from the colour
    StringVar* settings_file_status_var_ = nullptr;  // the "Settings file" card's line

    // Controls.
    RadioGroup* color_radios_ = nullptr;
    VarComboBox* brightness_combo_ = nullptr;
    RadioGroup* rotation_radios_ = nullptr;
    QCheckBox* switch_buttons_check_ = nullptr;
    RadioGroup* units_radios_ = nullptr;
    VarComboBox* orientation_combo_ = nullptr;
    RadioGroup* water_type_radios_ = nullptr;
    QLineEdit* magnetic_declination_entry_ = nullptr;
    RadioGroup* screen_layout_radios_ = nullptr;
    RadioGroup* north_indicator_radios_ = nullptr;
    QLineEdit* startup_text_entry_ = nullptr;
    QPushButton* settings_file_save_button_ = nullptr;
    QPushButton* settings_file_open_button_ = nullptr;
    QLabel* settings_file_status_label_ = nullptr;
    QHBoxLayout* file_card_buttons_ = nullptr;
    std::vector<QPushButton*> file_card_extra_buttons_;
};

}  // namespace q47
