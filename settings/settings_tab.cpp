// The "Compass Settings" tab of the desktop app: one control per compass setting in two columns of
// cards, the colour choice behind the colour radio buttons, the "Switch buttons" tick, and the
// start-up defaults. It only edits displayed values; the transfers live in app/settings_ops.cpp.
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/q47_app.h"
#include "app/styles.h"

namespace q47 {

void SettingsTabUi::create_values(QObject* owner) {
    for (StringVar** var :
         {&screen_color_var, &brightness_var, &rotation_var, &switch_buttons_var, &units_var,
          &orientation_var, &magnetic_declination_var, &water_type_var, &screen_layout_var,
          &north_indicator_var, &startup_text_var, &color_choice_var})
        *var = new StringVar({}, owner);  // set_defaults gives them their texts
    settings_file_status_var = new StringVar({}, owner);
}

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

}  // namespace

void Q47App::build_settings_tab() {
    auto* page = new QHBoxLayout(settings_tab);
    page->setContentsMargins(8, 8, 8, 8);
    page->setSpacing(6 + 6);
    QWidget* left = app_frame(settings_tab);
    QWidget* right = app_frame(settings_tab);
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
    auto* grid = new QGridLayout(color_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    settings.color_radios = new RadioGroup(settings.color_choice_var, this);
    for (std::size_t i = 0; i < color_name_to_hex.size(); ++i) {
        const auto& [name, hex] = color_name_to_hex[i];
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
        settings.color_radios->add(radio, QString::fromStdString(name));
        cell_row->addWidget(radio);
        cell_row->addWidget(swatch(hex, cell));
        const int row = static_cast<int>(i) / 3, col = static_cast<int>(i) % 3;
        grid->addWidget(cell, row, col, Qt::AlignLeft);
    }
    grid->setColumnStretch(3, 1);
    settings.color_radios->set_action([this] { sync_color_choice(); });
    place(left, color_card);

    // Combo boxes offer only the settings map's choices, "N/A" among them.
    auto combo_card = [&](QWidget* column, const QString& title, const std::string& key) {
        QGroupBox* card = add_card(column, title);
        card->setObjectName(camel_case(key, false) + QStringLiteral("Card"));
        QHBoxLayout* row = card_row_layout(add_card_content(card));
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
        QHBoxLayout* row = card_row_layout(frame);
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

    settings.brightness_combo = combo_card(left, QStringLiteral("Brightness"), "brightness");

    auto [rotation_group, rotation_row] =
        radio_card(left, QStringLiteral("Rotate screen"), "rotation",
                   {{0, QStringLiteral("No")}, {1, QStringLiteral("Yes")}}, 16);
    settings.rotation_radios = rotation_group;
    // The tick is the check box's own state; it is not tied to switch_buttons_var.
    settings.switch_buttons_check = new QCheckBox(QStringLiteral("Switch buttons"));
    settings.switch_buttons_check->setObjectName(QStringLiteral("switchButtonsCheck"));
    style_choice_button(settings.switch_buttons_check);
    rotation_row->insertSpacing(rotation_row->count() - 1, 16);
    rotation_row->insertWidget(rotation_row->count() - 1, settings.switch_buttons_check);
    connect(settings.switch_buttons_check, &QCheckBox::clicked, this,
            [this] { toggle_switch_buttons(); });

    settings.units_radios =
        radio_card(left, QStringLiteral("Imperial or metric"), "units",
                   {{2, QStringLiteral("Imperial (feet)")}, {1, QStringLiteral("Metric (meters)")}},
                   18)
            .first;
    settings.orientation_combo =
        combo_card(left, QStringLiteral("Compass orientation"), "orientation");
    settings.water_type_radios =
        radio_card(left, QStringLiteral("Water type"), "water_type", {{1}, {2}}, 18).first;

    // Entries accept any text; "Save all" validates.
    QGroupBox* declination_card = add_card(right, QStringLiteral("Declination"));
    declination_card->setObjectName(QStringLiteral("declinationCard"));
    QFrame* declination_frame = add_card_content(declination_card);
    QHBoxLayout* declination_row = card_row_layout(declination_frame);
    declination_row->addWidget(
        make_status_label(QStringLiteral("Magnetic declination"), declination_frame));
    declination_row->addSpacing(10);
    settings.magnetic_declination_entry = new QLineEdit(declination_frame);
    settings.magnetic_declination_entry->setObjectName(QStringLiteral("declinationEdit"));
    bind_line_edit(settings.magnetic_declination_entry, settings.magnetic_declination_var);
    set_width_chars(settings.magnetic_declination_entry, 10);
    declination_row->addWidget(settings.magnetic_declination_entry);
    declination_row->addStretch(1);
    place(right, declination_card);

    settings.screen_layout_radios =
        radio_card(right, QStringLiteral("Screen layout"), "screen_layout", {{0}, {1}}, 18).first;
    settings.north_indicator_radios =
        radio_card(right, QStringLiteral("North indicator"), "north_indicator", {{1}, {0}}, 18)
            .first;

    QGroupBox* text_card = add_card(right, QStringLiteral("Start screen text"));
    text_card->setObjectName(QStringLiteral("startupTextCard"));
    QFrame* text_frame = add_card_content(text_card);
    QHBoxLayout* text_row = card_row_layout(text_frame);
    settings.startup_text_entry = new QLineEdit(text_frame);
    settings.startup_text_entry->setObjectName(QStringLiteral("startupTextEdit"));
    bind_line_edit(settings.startup_text_entry, settings.startup_text_var);
    set_width_chars(settings.startup_text_entry, 28);
    text_row->addWidget(settings.startup_text_entry);
    text_row->addSpacing(10);
    text_row->addWidget(make_status_label(QStringLiteral("(max 20 characters)"), text_frame));
    text_row->addStretch(1);
    place(right, text_card);

    build_settings_file_card(right);

    for (QWidget* column : {left, right})
        static_cast<QVBoxLayout*>(column->layout())->addStretch(1);
    settings_tab->installEventFilter(new EqualWidthColumns(left, right, settings_tab));
}

void Q47App::sync_color_choice() {
    settings.screen_color_var->set(settings.color_choice_var->get());
}

void Q47App::toggle_switch_buttons() {
    settings.switch_buttons_var->set(settings.switch_buttons_var->get() == QStringLiteral("Yes")
                                         ? QStringLiteral("No")
                                         : QStringLiteral("Yes"));
}

void Q47App::set_defaults() {
    // The settings map's default texts, in its order; the colour choice right after the colour,
    // as after a read that gave no colour ("Color 1").
    const DisplayedValues defaults = default_displayed_values();
    for (const auto& key : all_setting_keys()) {
        const std::string& text = defaults.at(key);
        setting_var(key)->set(QString::fromStdString(text));
        if (key == "color")
            settings.color_choice_var->set(QString::fromStdString(color_choice_after_read(text)));
    }
}

}  // namespace q47
