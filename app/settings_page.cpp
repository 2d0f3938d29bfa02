// The "Compass Settings" page: its controls in two columns of cards, the colour choice behind the
// colour radio buttons, the "Switch buttons" tick, the start-up defaults, the "Settings file" card
// (settings/settings_file.h holds the format) and the compass's settings shown after a read.
// Nothing here talks to the compass: an edit or an opened file is written by "Save all".
#include "app/settings_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/device_session.h"
#include "app/styles.h"
#include "app/user_dialogs.h"
#include "settings/settings_file.h"

namespace q47 {

namespace {

QLabel* make_status_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_name(label, "Status");
    return label;
}

// "water_type" -> "waterType", "Color 1" -> "Color1": the parts of a control's object name.
QString camel_case(const std::string& words, bool first_upper) {
    QString out;
    bool upper = first_upper;
    for (const char c : words) {
        if (c == '_' || c == ' ') {
            upper = true;
            continue;
        }
        out += upper ? QChar(c).toUpper() : (out.isEmpty() ? QChar(c).toLower() : QChar(c));
        upper = false;
    }
    return out;
}

QFrame* swatch(const std::string& hex, QWidget* parent) {
    auto* area = new QFrame(parent);
    // 56 x 22 of colour inside a 1-pixel border.
    area->setFixedSize(58, 24);
    area->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: 1px solid %2; }")
                            .arg(QString::fromStdString(hex), colors::SWATCH_BORDER));
    return area;
}

// Keeps two columns equally wide: the narrower one is held at the wider one's minimum width. The
// widths are known only once styles and fonts apply, so they are taken again on every layout pass.
class EqualWidthColumns : public QObject {
  public:
    EqualWidthColumns(QWidget* left, QWidget* right, QObject* parent)
        : QObject(parent), left_(left), right_(right) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest ||
            event->type() == QEvent::Polish) {
            const int width =
                std::max(left_->minimumSizeHint().width(), right_->minimumSizeHint().width());
            left_->setMinimumWidth(width);
            right_->setMinimumWidth(width);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* left_;
    QWidget* right_;
};

const FileFilters SETTINGS_FILE_FILTERS{
    {QStringLiteral("Q47 settings files"), QStringLiteral("*.q47s")}};

QString file_name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

// The declination as a read shows it ("-5" for " -5 "), so a file holds the texts the CLI prints.
std::string plain_declination(const std::string& text) {
    return decode_declination(static_cast<std::uint8_t>(encode_declination(text)));
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& SettingsPage::swatch_colors() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"Color 1", "#7fdde7"}, {"Color 2", "#84d4de"}, {"Color 3", "#4330e8"},
        {"Color 4", "#7fb8b8"}, {"Color 5", "#cfcfcf"},
    };
    return table;
}

SettingsPage::SettingsPage(const DeviceSession& session, UserDialogs& dialogs, QWidget* parent)
    : QFrame(parent), session_(session), dialogs_(dialogs) {
    set_style_name(this, "App");
    setObjectName(QStringLiteral("settingsPage"));
    for (StringVar** var :
         {&screen_color_var_, &brightness_var_, &rotation_var_, &switch_buttons_var_, &units_var_,
          &orientation_var_, &magnetic_declination_var_, &water_type_var_, &screen_layout_var_,
          &north_indicator_var_, &startup_text_var_, &color_choice_var_})
        *var = new StringVar({}, this);  // set_defaults gives them their texts
    settings_file_status_var_ = new StringVar({}, this);
}

StringVar* SettingsPage::setting_var(const std::string& key) const {
    const std::pair<const char*, StringVar*> table[] = {
        {"color", screen_color_var_},
        {"brightness", brightness_var_},
        {"rotation", rotation_var_},
        {"switch_buttons", switch_buttons_var_},
        {"units", units_var_},
        {"orientation", orientation_var_},
        {"magnetic_declination", magnetic_declination_var_},
        {"water_type", water_type_var_},
        {"screen_layout", screen_layout_var_},
        {"north_indicator", north_indicator_var_},
        {"startup_text", startup_text_var_},
    };
    for (const auto& [name, var] : table)
        if (key == name) return var;
    return nullptr;
}

QString SettingsPage::setting_text(const std::string& key) const {
    return setting_var(key)->get();
}

void SettingsPage::set_setting_text(const std::string& key, const QString& text) {
    setting_var(key)->set(text);
}

DisplayedValues SettingsPage::displayed_values() const {
    DisplayedValues values;
    for (const auto& def : single_byte_settings())
        values[def.key] = setting_var(def.key)->get().toStdString();
    values["startup_text"] = startup_text_var_->get().toStdString();
    return values;
}

bool SettingsPage::settings_being_read() const {
    // Connect's presence check counts as the read that follows the compass's answer.
    return session_.has_pending(DeviceSession::State::Connecting) ||
           session_.has_pending(DeviceSession::State::ReadingSettings);
}

void SettingsPage::begin_connection(bool settings_read_follows) {
    // Values opened from a file and not yet written: the read would replace them unasked.
    keep_file_values_at_read_.reset();
    if (file_unwritten_ && settings_read_follows) {
        keep_file_values_at_read_ =
            dialogs_.ask_yes_no(QStringLiteral("Settings file"), KEEP_FILE_VALUES_QUESTION);
        if (!*keep_file_values_at_read_) file_unwritten_ = false;
    }
    // A settings file is made only from a read of the compass connected now.
    read_since_connect_.reset();
}

void SettingsPage::show_read(const SettingsReadResult& result, bool this_connection) {
    if (this_connection) read_since_connect_ = result;
    const std::optional<bool> keep = std::exchange(keep_file_values_at_read_, {});
    if (keep && *keep) {
        // "Save all" writes the file's values against what the compass really holds.
        settings_file_status_var_->set(QStringLiteral(
            "Settings file values kept - press Save all to write them to the compass"));
        return;
    }
    if (keep)
        settings_file_status_var_->set(QStringLiteral(
            "Settings file values discarded - the tab shows the compass's settings"));
    const DisplayedValues shown = displayed_from_read(result);
    const QString color = QString::fromStdString(shown.at("color"));
    screen_color_var_->set(color);
    color_choice_var_->set(QString::fromStdString(color_choice_after_read(color.toStdString())));
    for (const auto& def : single_byte_settings()) {
        if (def.key == "color") continue;
        setting_var(def.key)->set(QString::fromStdString(shown.at(def.key)));
    }
    startup_text_var_->set(QString::fromStdString(shown.at("startup_text")));
}

void SettingsPage::show_written(const WriteSummary& summary) {
    if (file_unwritten_ && summary.all_ok) {
        file_unwritten_ = false;
        settings_file_status_var_->set(
            QStringLiteral("Settings file values written to the compass"));
    }
}

std::vector<std::pair<QWidget*, QString>> SettingsPage::controls_in_reading_order() const {
    std::vector<std::pair<QWidget*, QString>> controls;
    auto add_radios = [&controls](const RadioGroup* group) {
        for (const auto& [button, value] : group->buttons()) controls.push_back({button, {}});
    };
    for (const auto& [button, value] : color_radios_->buttons())
        controls.push_back({button, QStringLiteral("Screen ") + value.toLower()});
    controls.push_back({brightness_combo_, QStringLiteral("Brightness")});
    add_radios(rotation_radios_);
    controls.push_back({switch_buttons_check_, {}});
    add_radios(units_radios_);
    controls.push_back({orientation_combo_, QStringLiteral("Compass orientation")});
    add_radios(water_type_radios_);
    controls.push_back({magnetic_declination_entry_, QStringLiteral("Magnetic declination")});
    add_radios(screen_layout_radios_);
    add_radios(north_indicator_radios_);
    controls.push_back({startup_text_entry_, QStringLiteral("Start screen text")});
    controls.push_back({settings_file_save_button_, {}});
    controls.push_back({settings_file_open_button_, {}});
    for (QWidget* button : file_card_extra_buttons_) controls.push_back({button, {}});
    return controls;
}

void SettingsPage::build() {
    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->setSpacing(6 + 6);
    QWidget* left = app_frame(this);
    QWidget* right = app_frame(this);
    for (QWidget* column : {left, right}) {
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
    }
    page->addWidget(left, 1);
    page->addWidget(right, 1);
    auto place = [](QWidget* column, QGroupBox* card) { column->layout()->addWidget(card); };

    // Screen colour: five radio buttons with swatches. The choice is its own value.
    QGroupBox* color_card = add_card(left, QStringLiteral("Screen color"));
    color_card->setObjectName(QStringLiteral("colorCard"));
    QFrame* color_frame = add_card_content(color_card);
    auto* grid = card_layout<QGridLayout>(color_frame);
    color_radios_ = new RadioGroup(color_choice_var_, this);
    for (std::size_t i = 0; i < swatch_colors().size(); ++i) {
        const auto& [name, hex] = swatch_colors()[i];
        auto* cell = new QWidget(color_frame);
        auto* cell_row = new QHBoxLayout(cell);
        cell_row->setContentsMargins(8, 6, 8, 6);
        cell_row->setSpacing(6);
        auto* radio = new QRadioButton(cell);
        // The radio is drawn on the card (its background); the indicator keeps the toolkit's
        // light look.
        QPalette palette = radio->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        radio->setPalette(palette);
        radio->setObjectName(QStringLiteral("colorRadio%1").arg(i + 1));
        color_radios_->add(radio, QString::fromStdString(name));
        cell_row->addWidget(radio);
        cell_row->addWidget(swatch(hex, cell));
        const int row = static_cast<int>(i) / 3, col = static_cast<int>(i) % 3;
        grid->addWidget(cell, row, col, Qt::AlignLeft);
    }
    grid->setColumnStretch(3, 1);
    color_radios_->set_action([this] { sync_color_choice(); });
    place(left, color_card);

    // Combo boxes offer only the settings map's choices, "N/A" among them.
    auto combo_card = [&](QWidget* column, const QString& title, const std::string& key) {
        QGroupBox* card = add_card(column, title);
        card->setObjectName(camel_case(key, false) + QStringLiteral("Card"));
        QHBoxLayout* row = card_layout<QHBoxLayout>(add_card_content(card));
        auto* combo = new VarComboBox(setting_var(key), card);
        combo->setObjectName(camel_case(key, false) + QStringLiteral("Combo"));
        QStringList choices;
        for (const auto& text : offered_texts(key)) choices << QString::fromStdString(text);
        combo->set_choices(choices);
        combo->set_width_chars(24);
        row->addWidget(combo);
        row->addStretch(1);
        place(column, card);
        return combo;
    };
    // A card with radio buttons on one setting, the given gap between neighbours. Each button
    // stands for one code of the settings map and sets the setting to that code's text; its label
    // is the text unless the tab words it otherwise.
    struct RadioChoice {
        int code;
        QString label = {};
    };
    auto radio_card = [&](QWidget* column, const QString& title, const std::string& key,
                          const std::vector<RadioChoice>& choices, int gap) {
        QGroupBox* card = add_card(column, title);
        card->setObjectName(camel_case(key, false) + QStringLiteral("Card"));
        QFrame* frame = add_card_content(card);
        QHBoxLayout* row = card_layout<QHBoxLayout>(frame);
        auto* group = new RadioGroup(setting_var(key), this);
        const SettingDef& def = setting_def(key);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (i > 0) row->addSpacing(gap);
            const QString value = QString::fromStdString(
                raw_to_text(def, static_cast<std::uint8_t>(choices[i].code)));
            auto* radio =
                new QRadioButton(choices[i].label.isEmpty() ? value : choices[i].label, frame);
            style_choice_button(radio);
            // "unitsMetricRadio": the setting and the value the button stands for.
            radio->setObjectName(camel_case(key, false) + camel_case(value.toStdString(), true) +
                                 QStringLiteral("Radio"));
            group->add(radio, value);
            row->addWidget(radio);
        }
        row->addStretch(1);
        place(column, card);
        return std::pair{group, row};
    };

    brightness_combo_ = combo_card(left, QStringLiteral("Brightness"), "brightness");

    auto [rotation_group, rotation_row] =
        radio_card(left, QStringLiteral("Rotate screen"), "rotation",
                   {{0, QStringLiteral("No")}, {1, QStringLiteral("Yes")}}, 16);
    rotation_radios_ = rotation_group;
    // The tick is the check box's own state; it is not tied to switch_buttons_var.
    switch_buttons_check_ = new QCheckBox(QStringLiteral("Switch buttons"));
    switch_buttons_check_->setObjectName(QStringLiteral("switchButtonsCheck"));
    style_choice_button(switch_buttons_check_);
    rotation_row->insertSpacing(rotation_row->count() - 1, 16);
    rotation_row->insertWidget(rotation_row->count() - 1, switch_buttons_check_);
    connect(switch_buttons_check_, &QCheckBox::clicked, this, [this] { toggle_switch_buttons(); });

    units_radios_ =
        radio_card(left, QStringLiteral("Imperial or metric"), "units",
                   {{2, QStringLiteral("Imperial (feet)")}, {1, QStringLiteral("Metric (meters)")}},
                   18)
            .first;
    orientation_combo_ = combo_card(left, QStringLiteral("Compass orientation"), "orientation");
    water_type_radios_ =
        radio_card(left, QStringLiteral("Water type"), "water_type", {{1}, {2}}, 18).first;

    // Entries accept any text; "Save all" validates.
    QGroupBox* declination_card = add_card(right, QStringLiteral("Declination"));
    declination_card->setObjectName(QStringLiteral("declinationCard"));
    QFrame* declination_frame = add_card_content(declination_card);
    QHBoxLayout* declination_row = card_layout<QHBoxLayout>(declination_frame);
    declination_row->addWidget(
        make_status_label(QStringLiteral("Magnetic declination"), declination_frame));
    declination_row->addSpacing(10);
    magnetic_declination_entry_ = new QLineEdit(declination_frame);
    magnetic_declination_entry_->setObjectName(QStringLiteral("declinationEdit"));
    bind_line_edit(magnetic_declination_entry_, magnetic_declination_var_);
    set_width_chars(magnetic_declination_entry_, 10);
    declination_row->addWidget(magnetic_declination_entry_);
    declination_row->addStretch(1);
    place(right, declination_card);

    screen_layout_radios_ =
        radio_card(right, QStringLiteral("Screen layout"), "screen_layout", {{0}, {1}}, 18).first;
    north_indicator_radios_ =
        radio_card(right, QStringLiteral("North indicator"), "north_indicator", {{1}, {0}}, 18)
            .first;

    QGroupBox* text_card = add_card(right, QStringLiteral("Start screen text"));
    text_card->setObjectName(QStringLiteral("startupTextCard"));
    QFrame* text_frame = add_card_content(text_card);
    QHBoxLayout* text_row = card_layout<QHBoxLayout>(text_frame);
    startup_text_entry_ = new QLineEdit(text_frame);
    startup_text_entry_->setObjectName(QStringLiteral("startupTextEdit"));
    bind_line_edit(startup_text_entry_, startup_text_var_);
    set_width_chars(startup_text_entry_, 28);
    text_row->addWidget(startup_text_entry_);
    text_row->addSpacing(10);
    QLabel* limit = make_status_label(QStringLiteral("(max 20 characters)"), text_frame);
    text_row->addWidget(limit);
    // The start text's limit is shown only beside its entry; a screen reader gets it as the
    // entry's description.
    startup_text_entry_->setAccessibleDescription(limit->text());
    text_row->addStretch(1);
    place(right, text_card);

    build_settings_file_card(right);

    for (QWidget* column : {left, right})
        static_cast<QVBoxLayout*>(column->layout())->addStretch(1);
    this->installEventFilter(new EqualWidthColumns(left, right, this));
}

void SettingsPage::sync_color_choice() {
    screen_color_var_->set(color_choice_var_->get());
}

void SettingsPage::toggle_switch_buttons() {
    switch_buttons_var_->set(switch_buttons_var_->get() == QStringLiteral("Yes")
                                 ? QStringLiteral("No")
                                 : QStringLiteral("Yes"));
}

void SettingsPage::set_defaults() {
    // The settings map's default texts, in its order; the colour choice right after the colour,
    // as after a read that gave no colour ("Color 1").
    const DisplayedValues defaults = default_displayed_values();
    for (const auto& key : all_setting_keys()) {
        const std::string& text = defaults.at(key);
        setting_var(key)->set(QString::fromStdString(text));
        if (key == "color")
            color_choice_var_->set(QString::fromStdString(color_choice_after_read(text)));
    }
}

void SettingsPage::build_settings_file_card(QWidget* column) {
    QGroupBox* card = add_card(column, QStringLiteral("Settings file"));
    card->setObjectName(QStringLiteral("settingsFileCard"));
    QFrame* frame = add_card_content(card);
    auto* stack = card_layout<QVBoxLayout>(frame);

    QHBoxLayout* buttons = add_card_button_row(stack);
    settings_file_save_button_ = new QPushButton(QStringLiteral("Save settings to file"), frame);
    settings_file_open_button_ = new QPushButton(QStringLiteral("Open settings file"), frame);
    settings_file_save_button_->setObjectName(QStringLiteral("saveSettingsFileButton"));
    settings_file_open_button_->setObjectName(QStringLiteral("openSettingsFileButton"));
    buttons->addWidget(settings_file_save_button_);
    buttons->addWidget(settings_file_open_button_);
    buttons->addStretch(1);
    file_card_buttons_ = buttons;

    settings_file_status_label_ = new QLabel(frame);
    settings_file_status_label_->setObjectName(QStringLiteral("settingsFileStatusLabel"));
    set_style_name(settings_file_status_label_, "Status");
    settings_file_status_label_->setWordWrap(true);
    bind_label(settings_file_status_label_, settings_file_status_var_);
    stack->addSpacing(8);
    stack->addWidget(settings_file_status_label_);
    column->layout()->addWidget(card);

    connect(settings_file_save_button_, &QPushButton::clicked, this,
            [this] { settings_save_file(); });
    connect(settings_file_open_button_, &QPushButton::clicked, this,
            [this] { settings_open_file(); });
}

void SettingsPage::add_file_card_button(QPushButton* button) {
    // After the card's own buttons, before the row's stretch.
    file_card_buttons_->insertWidget(file_card_buttons_->count() - 1, button);
    file_card_extra_buttons_.push_back(button);
}

void SettingsPage::settings_save_file() {
    DisplayedValues values = displayed_values();
    SettingsFileExport file;
    try {
        // The checks of "Save all", with its messages, and the file's own (a start-screen text
        // that cannot be written is refused here, not when the file is opened), before a file name
        // is asked for.
        ui_to_raw_values(values);
        values[DECLINATION_KEY] = plain_declination(values[DECLINATION_KEY]);
        settings_file_text(values);
        // Until a complete read, the tab shows defaults or fallbacks, not what the compass holds.
        if (const std::string problem = settings_read_problem(read_since_connect_);
            !problem.empty()) {
            dialogs_.show_warning(QStringLiteral("Warning"), QString::fromStdString(problem));
            return;
        }
        file = settings_file_from_read(*read_since_connect_, values);
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    const std::optional<QString> path =
        dialogs_.ask_save_file(QStringLiteral("Save settings to a file"), SETTINGS_FILE_FILTERS,
                               QString::fromLatin1(SETTINGS_FILE_EXTENSION));
    if (!path) return;
    try {
        save_settings_file_text(path->toStdString(), file.text);
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    settings_file_status_var_->set(QStringLiteral("Settings saved to ") + file_name_of(*path));
    QStringList warnings;
    for (const auto& warning : file.warnings) warnings << QString::fromStdString(warning);
    if (!warnings.isEmpty())
        dialogs_.show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void SettingsPage::settings_open_file() {
    // The read's result would replace what the file put in the tab.
    if (settings_being_read()) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Settings are still being read from the compass"));
        return;
    }
    const std::optional<QString> path =
        dialogs_.ask_open_file(QStringLiteral("Open settings file"), SETTINGS_FILE_FILTERS);
    if (!path) return;
    DisplayedValues values;
    try {
        values = read_settings_file(path->toStdString(), file_name_of(*path).toStdString());
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    for (const auto& [key, text] : values) {
        std::string shown = text;
        if (leaves_setting_alone(key, text)) {
            // "N/A" in a box that offers it is not written by "Save all"; a control without that
            // choice keeps its text.
            if (setting_def(key).fallback != NOT_AVAILABLE_TEXT) continue;
        } else if (key == DECLINATION_KEY) {
            shown = plain_declination(text);
        }
        setting_var(key)->set(QString::fromStdString(shown));
        if (key == "color")
            color_choice_var_->set(QString::fromStdString(color_choice_after_read(shown)));
    }
    file_unwritten_ = true;
    settings_file_status_var_->set(
        QStringLiteral("Settings file opened - press Save all to write them to the compass"));
}

}  // namespace q47
