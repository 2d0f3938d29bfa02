// The card content frame and the look of the cards' radio buttons and check boxes.
#include "app/card_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>

#include "app/styles.h"

namespace q47 {

QString plain_label_sheet(const char* color, const char* background) {
    return QStringLiteral("color: %1; background-color: %2; border: none;").arg(color, background);
}

QGroupBox* add_card(QWidget* parent, const QString& title) {
    auto* card = new QGroupBox(title, parent);
    set_style_name(card, "Section");
    card->setFont(ui_font_semibold_for(os_name(), 10));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    return card;
}

QLabel* add_warning_note(QWidget* parent, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setStyleSheet(plain_label_sheet(colors::TEXT, colors::CARD));
    note->setFont(ui_font_for(os_name(), 9, std::nullopt, true));
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setWordWrap(true);
    note->setMaximumWidth(380);
    return note;
}

namespace {

// The check box indicator in the radio buttons' look: a dark square with a light border, and a
// light check mark when ticked. Drawn with the painter, so it needs no image file and looks the
// same on every platform plugin (a style sheet can only draw a check mark from an image).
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
        const bool enabled = option->state & State_Enabled;
        painter->setBrush(QColor(colors::WINDOW));
        if (option->state & State_HasFocus) {
            // The focus ring in place of the border, as the radio buttons' indicators show it.
            painter->setPen(QPen(QColor(colors::FOCUS), 2));
            painter->drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            painter->setPen(QPen(QColor(enabled ? colors::TEXT : colors::DISABLED_TEXT), 1));
            painter->drawRect(box);
        }
        if (option->state & (State_On | State_NoChange)) {
            const double w = box.width(), h = box.height();
            QPainterPath mark;
            mark.moveTo(box.left() + 0.2 * w, box.top() + 0.52 * h);
            mark.lineTo(box.left() + 0.42 * w, box.top() + 0.74 * h);
            mark.lineTo(box.left() + 0.8 * w, box.top() + 0.26 * h);
            QPen pen(QColor(enabled ? colors::SELECTED_TEXT : colors::DISABLED_TEXT),
                     std::max(1.6, w / 6.5));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->strokePath(mark, pen);
        }
        painter->restore();
    }
};

}  // namespace

QFrame* add_card_content(QGroupBox* card) {
    auto* frame = new QFrame(card);
    set_style_name(frame, "Card");
    frame->setFont(QApplication::font());
    card->layout()->addWidget(frame);
    return frame;
}

QHBoxLayout* add_card_button_row(QVBoxLayout* column) {
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(3, 0, 3, 0);
    buttons->setSpacing(3 + 3);
    column->addLayout(buttons);
    return buttons;
}

void style_choice_button(QAbstractButton* button) {
    // The radio indicators are drawn by the sheet: the style's own dark-on-dark dot is hard to
    // tell from an empty indicator on the card colour.
    button->setStyleSheet(
        QStringLiteral(
            "QRadioButton, QCheckBox { background-color: %1; color: %2; }"
            "QRadioButton:hover, QCheckBox:hover { color: %3; }"
            "QRadioButton:disabled, QCheckBox:disabled { color: %5; }"
            "QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid %2;"
            " border-radius: 6px; background-color: %4; }"
            "QRadioButton::indicator:checked { background-color: qradialgradient(cx:0.5, cy:0.5,"
            " radius:0.5, fx:0.5, fy:0.5, stop:0 %2, stop:0.55 %2, stop:0.65 %4, stop:1 %4); }"
            "QRadioButton:focus, QCheckBox:focus { border: none; }"
            "QRadioButton::indicator:focus { border: 2px solid %6; width: 9px; height: 9px; }")
            .arg(colors::CARD, colors::TEXT, colors::SELECTED_TEXT, colors::WINDOW,
                 colors::DISABLED_TEXT, colors::FOCUS));
    QPalette palette = button->palette();
    palette.setColor(QPalette::Base, QColor(colors::WINDOW));
    palette.setColor(QPalette::Text, QColor(colors::TEXT));
    button->setPalette(palette);
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        auto* style = new CheckMarkStyle;
        style->setParent(box);
        box->setStyle(style);
    }
}

}  // namespace q47
