// The "Compass Settings" tab of the desktop app: one control per compass setting in two columns of
// cards, the colour choice behind the colour radio buttons, the "Switch buttons" tick, and the
// start-up defaults. It only edits displayed values; the transfers live in app/settings_ops.cpp.
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_frame.h"
#include "app/bound_widgets.h"
#include "app/q47_app.h"
#include "app/styles.h"

namespace q47 {

void SettingsTabUi::create_values(QObject* owner) {
    for (StringVar** var :
         {&screen_color_var, &brightness_var, &rotation_var, &switch_buttons_var, &units_var,
          &orientation_var, &magnetic_declination_var, &water_type_var, &screen_layout_var,
          &north_indicator_var, &startup_text_var, &color_choice_var})
        *var = new StringVar({}, owner);  // set_defaults gives them their texts
}

namespace {

// Radio buttons and check boxes that carry a text: light text on the card, white under the
// pointer, and a dark indicator with a light border.
void style_choice_button(QAbstractButton* button) {
    // The radio indicators are drawn by the sheet: the style's own dark-on-dark dot is hard to
    // tell from an empty indicator on the card colour. The check box indicator is drawn by
    // CheckMarkStyle below, since a sheet can only draw a check mark from an image file.
    button->setStyleSheet(
        QStringLiteral(
            "QRadioButton, QCheckBox { background-color: %1; color: %2; }"
            "QRadioButton:hover, QCheckBox:hover { color: %3; }"
            "QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid %2;"
            " border-radius: 6px; background-color: %4; }"
            "QRadioButton::indicator:checked { background-color: qradialgradient(cx:0.5, cy:0.5,"
            " radius:0.5, fx:0.5, fy:0.5, stop:0 %2, stop:0.55 %2, stop:0.65 %4, stop:1 %4); }")
            .arg(colors::CARD, colors::TEXT, colors::SELECTED_TEXT, colors::WINDOW));
    QPalette palette = button->palette();
    palette.setColor(QPalette::Base, QColor(colors::WINDOW));
    palette.setColor(QPalette::Text, QColor(colors::TEXT));
    button->setPalette(palette);
}

// The check box indicator in the radio buttons' look: a dark square with a light border, and a
// light check mark when ticked. Drawn with the painter, so it needs no image file and looks the
// same on every platform plugin.
class CheckMarkStyle : public QProxyStyle {
  public:
    CheckMarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(QColor(colors::TEXT), 1));
        painter->setBrush(QColor(colors::WINDOW));
        painter->drawRect(box);
        if (option->state & (State_On | State_NoChange)) {
            const double w = box.width(), h = box.height();
            QPainterPath mark;
            mark.moveTo(box.left() + 0.2 * w, box.top() + 0.52 * h);
            mark.lineTo(box.left() + 0.42 * w, box.top() + 0.74 * h);
            mark.lineTo(box.left() + 0.8 * w, box.top() + 0.26 * h);
            QPen pen(QColor(colors::SELECTED_TEXT), std::max(1.6, w / 6.5));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->strokePath(mark, pen);
        }
        painter->restore();
    }
};

QLabel* make_status_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_name(label, "Status");
    return label;
}

QFrame* swatch(const std::string& hex, QWidget* parent) {
    auto* area = new QFrame(parent);
    // 56 x 22 of colour inside a 1-pixel border.
    area->setFixedSize(58, 24);
    area->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: 1px solid %2; }")
                            .arg(QString::fromStdString(hex), colors::SWATCH_BORDER));
    return area;
}

// The card's row of controls sits on a Card frame that spans the card.
QFrame* card_row_frame(QGroupBox* card) {
    auto* frame = new QFrame(card);
    set_style_name(frame, "Card");
    // Controls use the toolkit's default font, not the card title's.
    frame->setFont(QApplication::font());
    card->layout()->addWidget(frame);
    return frame;
}

QHBoxLayout* row_layout(QFrame* frame) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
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
    QWidget* left = new AppFrame(settings_tab);
    QWidget* right = new AppFrame(settings_tab);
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
    QFrame* color_frame = card_row_frame(color_card);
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
        radio->setObjectName(QString::fromStdString(name));
        settings.color_radios->add(radio, QString::fromStdString(name));
        cell_row->addWidget(radio);
        cell_row->addWidget(swatch(hex, cell));
        const int row = static_cast<int>(i) / 3, col = static_cast<int>(i) % 3;
        grid->addWidget(cell, row, col, Qt::AlignLeft);
    }
    grid->setColumnStretch(3, 1);
    settings.color_radios->set_action([this] { sync_color_choice(); });
    place(left, color_card);

    // Combo boxes offer only their choices, "N/A" among them.
    auto combo_card = [&](QWidget* column, const QString& title, StringVar* var,
                          const QStringList& choices) {
        QGroupBox* card = add_card(column, title);
        QHBoxLayout* row = row_layout(card_row_frame(card));
        auto* combo = new VarComboBox(var, card);
        combo->set_choices(choices);
        combo->set_width_chars(24);
        row->addWidget(combo);
        row->addStretch(1);
        place(column, card);
        return combo;
    };
    // A card with radio buttons on one value, the given gap between neighbours.
    auto radio_card = [&](QWidget* column, const QString& title, StringVar* var,
                          const std::vector<std::pair<QString, QString>>& texts_and_values,
                          int gap) {
        QGroupBox* card = add_card(column, title);
        QFrame* frame = card_row_frame(card);
        QHBoxLayout* row = row_layout(frame);
        auto* group = new RadioGroup(var, this);
        for (std::size_t i = 0; i < texts_and_values.size(); ++i) {
            if (i > 0) row->addSpacing(gap);
            auto* radio = new QRadioButton(texts_and_values[i].first, frame);
            style_choice_button(radio);
            group->add(radio, texts_and_values[i].second);
            row->addWidget(radio);
        }
        row->addStretch(1);
        place(column, card);
        return std::pair{group, row};
    };

    settings.brightness_combo =
        combo_card(left, QStringLiteral("Brightness"), settings.brightness_var,
                   {"100%", "80%", "60%", "40%", "20%", "N/A"});

    auto [rotation_group, rotation_row] =
        radio_card(left, QStringLiteral("Rotate screen"), settings.rotation_var,
                   {{QStringLiteral("No"), QStringLiteral("Normal")},
                    {QStringLiteral("Yes"), QStringLiteral("Rotated")}},
                   16);
    settings.rotation_radios = rotation_group;
    // The tick is the check box's own state; it is not tied to switch_buttons_var.
    settings.switch_buttons_check = new QCheckBox(QStringLiteral("Switch buttons"));
    auto* check_style = new CheckMarkStyle;
    check_style->setParent(settings.switch_buttons_check);
    settings.switch_buttons_check->setStyle(check_style);
    style_choice_button(settings.switch_buttons_check);
    rotation_row->insertSpacing(rotation_row->count() - 1, 16);
    rotation_row->insertWidget(rotation_row->count() - 1, settings.switch_buttons_check);
    connect(settings.switch_buttons_check, &QCheckBox::clicked, this,
            [this] { sync_switch_buttons_dummy(); });

    settings.units_radios =
        radio_card(left, QStringLiteral("Imperial or metric"), settings.units_var,
                   {{QStringLiteral("Imperial (feet)"), QStringLiteral("Imperial")},
                    {QStringLiteral("Metric (meters)"), QStringLiteral("Metric")}},
                   18)
            .first;
    settings.orientation_combo =
        combo_card(left, QStringLiteral("Compass orientation"), settings.orientation_var,
                   {"Horizontal", "Vertical", "45 degrees", "Auto detect", "N/A"});
    settings.water_type_radios =
        radio_card(left, QStringLiteral("Water type"), settings.water_type_var,
                   {{QStringLiteral("Fresh"), QStringLiteral("Fresh")},
                    {QStringLiteral("Salt"), QStringLiteral("Salt")}},
                   18)
            .first;

    // Entries accept any text; "Save all" validates.
    QGroupBox* declination_card = add_card(right, QStringLiteral("Declination"));
    QFrame* declination_frame = card_row_frame(declination_card);
    QHBoxLayout* declination_row = row_layout(declination_frame);
    declination_row->addWidget(
        make_status_label(QStringLiteral("Magnetic declination"), declination_frame));
    declination_row->addSpacing(10);
    settings.magnetic_declination_entry = new QLineEdit(declination_frame);
    bind_line_edit(settings.magnetic_declination_entry, settings.magnetic_declination_var);
    set_width_chars(settings.magnetic_declination_entry, 10);
    declination_row->addWidget(settings.magnetic_declination_entry);
    declination_row->addStretch(1);
    place(right, declination_card);

    settings.screen_layout_radios =
        radio_card(right, QStringLiteral("Screen layout"), settings.screen_layout_var,
                   {{QStringLiteral("Original"), QStringLiteral("Original")},
                    {QStringLiteral("Efficient"), QStringLiteral("Efficient")}},
                   18)
            .first;
    settings.north_indicator_radios =
        radio_card(right, QStringLiteral("North indicator"), settings.north_indicator_var,
                   {{QStringLiteral("Letters"), QStringLiteral("Letters")},
                    {QStringLiteral("Dots"), QStringLiteral("Dots")}},
                   18)
            .first;

    QGroupBox* text_card = add_card(right, QStringLiteral("Start screen text"));
    QFrame* text_frame = card_row_frame(text_card);
    QHBoxLayout* text_row = row_layout(text_frame);
    settings.startup_text_entry = new QLineEdit(text_frame);
    bind_line_edit(settings.startup_text_entry, settings.startup_text_var);
    set_width_chars(settings.startup_text_entry, 28);
    text_row->addWidget(settings.startup_text_entry);
    text_row->addSpacing(10);
    text_row->addWidget(make_status_label(QStringLiteral("(max 20 characters)"), text_frame));
    text_row->addStretch(1);
    place(right, text_card);

    for (QWidget* column : {left, right})
        static_cast<QVBoxLayout*>(column->layout())->addStretch(1);
    settings_tab->installEventFilter(new EqualWidthColumns(left, right, settings_tab));
}

void Q47App::sync_color_choice() {
    settings.screen_color_var->set(settings.color_choice_var->get());
}

void Q47App::sync_switch_buttons_dummy() {
    settings.switch_buttons_var->set(settings.switch_buttons_var->get() == QStringLiteral("Yes")
                                         ? QStringLiteral("No")
                                         : QStringLiteral("Yes"));
}

void Q47App::set_defaults() {
    settings.screen_color_var->set(QStringLiteral("N/A"));
    settings.color_choice_var->set(QStringLiteral("Color 1"));
    settings.brightness_var->set(QStringLiteral("N/A"));
    settings.rotation_var->set(QStringLiteral("Normal"));
    settings.switch_buttons_var->set(QStringLiteral("No"));
    settings.units_var->set(QStringLiteral("Metric"));
    settings.orientation_var->set(QStringLiteral("N/A"));
    settings.magnetic_declination_var->set(QStringLiteral("0"));
    settings.water_type_var->set(QStringLiteral("Fresh"));
    settings.screen_layout_var->set(QStringLiteral("Original"));
    settings.north_indicator_var->set(QStringLiteral("Letters"));
    settings.startup_text_var->set(QString());
    // The GPS list gets its 20 rows from the (still empty) image here.
    refresh_gps_list();
}

}  // namespace q47
