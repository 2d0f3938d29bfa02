// The "Settings file" card of the settings tab: saving the settings shown to a settings file and
// opening one into the tab (settings/settings_file.h holds the format). Nothing here talks to the
// compass: an opened file is written by "Save all", like any edit.
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/q47_app.h"
#include "app/window_backups.h"
#include "app/styles.h"
#include "settings/settings_file.h"

namespace q47 {

namespace {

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

void Q47App::build_settings_file_card(QWidget* column) {
    QGroupBox* card = add_card(column, QStringLiteral("Settings file"));
    card->setObjectName(QStringLiteral("settingsFileCard"));
    QFrame* frame = add_card_content(card);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(3, 0, 3, 0);
    buttons->setSpacing(3 + 3);
    settings.settings_file_save_button =
        new QPushButton(QStringLiteral("Save settings to file"), frame);
    settings.settings_file_open_button =
        new QPushButton(QStringLiteral("Open settings file"), frame);
    settings.settings_file_save_button->setObjectName(QStringLiteral("saveSettingsFileButton"));
    settings.settings_file_open_button->setObjectName(QStringLiteral("openSettingsFileButton"));
    buttons->addWidget(settings.settings_file_save_button);
    buttons->addWidget(settings.settings_file_open_button);
    buttons->addWidget(add_backups_button(*this, frame));
    buttons->addStretch(1);
    stack->addLayout(buttons);

    settings.settings_file_status_label = new QLabel(frame);
    settings.settings_file_status_label->setObjectName(QStringLiteral("settingsFileStatusLabel"));
    set_style_name(settings.settings_file_status_label, "Status");
    settings.settings_file_status_label->setWordWrap(true);
    bind_label(settings.settings_file_status_label, settings.settings_file_status_var);
    stack->addSpacing(8);
    stack->addWidget(settings.settings_file_status_label);
    column->layout()->addWidget(card);

    connect(settings.settings_file_save_button, &QPushButton::clicked, this,
            [this] { settings_save_file(); });
    connect(settings.settings_file_open_button, &QPushButton::clicked, this,
            [this] { settings_open_file(); });
}

void Q47App::settings_save_file() {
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
        if (const std::string problem = settings_read_problem(settings_read_since_connect);
            !problem.empty()) {
            dialogs_->show_warning(QStringLiteral("Warning"), QString::fromStdString(problem));
            return;
        }
        file = settings_file_from_read(*settings_read_since_connect, values);
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    const std::optional<QString> path =
        dialogs_->ask_save_file(QStringLiteral("Save settings to a file"), SETTINGS_FILE_FILTERS,
                                QString::fromLatin1(SETTINGS_FILE_EXTENSION));
    if (!path) return;
    try {
        save_settings_file_text(path->toStdString(), file.text);
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    settings.settings_file_status_var->set(QStringLiteral("Settings saved to ") +
                                           file_name_of(*path));
    QStringList warnings;
    for (const auto& warning : file.warnings) warnings << QString::fromStdString(warning);
    if (!warnings.isEmpty())
        dialogs_->show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void Q47App::settings_open_file() {
    // The read's result would replace what the file put in the tab.
    if (settings_being_read()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Settings are still being read from the compass"));
        return;
    }
    const std::optional<QString> path =
        dialogs_->ask_open_file(QStringLiteral("Open settings file"), SETTINGS_FILE_FILTERS);
    if (!path) return;
    DisplayedValues values;
    try {
        values = read_settings_file(path->toStdString(), file_name_of(*path).toStdString());
    } catch (const std::exception& e) {
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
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
            settings.color_choice_var->set(QString::fromStdString(color_choice_after_read(shown)));
    }
    settings_file_unwritten = true;
    settings.settings_file_status_var->set(
        QStringLiteral("Settings file opened - press Save all to write them to the compass"));
}

}  // namespace q47
