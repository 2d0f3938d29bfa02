// What the tabs' cards are made of, built one way everywhere: the frame in the card's colour that
// holds a card's controls, a row on it, and the look of the radio buttons and check boxes that
// carry a text (light text on the card, a dark indicator with a light border, a plain tick).
#pragma once

class QAbstractButton;
class QCheckBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace q47 {

// The sheet of a label drawn plain on a background: its colour, no border.
QString plain_label_sheet(const char* color, const char* background);
// A titled card (a group box in the "Section" style) on parent, its controls stacked inside.
QGroupBox* add_card(QWidget* parent, const QString& title);
// A short italic note in the card's colour, wrapped at 380 pixels.
QLabel* add_warning_note(QWidget* parent, const QString& text);

// A frame in the "Card" style, added to the card's column, that holds the card's controls in the
// toolkit's default font rather than the card title's.
QFrame* add_card_content(QGroupBox* card);
// The layout of a card's content frame (a row, a column or a grid) with no margins or spacing of
// its own: the card's sheet gives the room around its controls.
template <class Layout>
Layout* card_layout(QFrame* frame) {
    auto* layout = new Layout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}
// The row of push buttons at the top of an action card's column, 3 pixels in from its sides and
// 6 apart.
QHBoxLayout* add_card_button_row(QVBoxLayout* column);

// Light text on the card, white under the pointer, grey when disabled; the radio indicator drawn
// by the sheet, a check box's indicator and tick by a style that needs no image file. With the
// keyboard focus the indicator's border becomes the focus ring.
void style_choice_button(QAbstractButton* button);

}  // namespace q47
