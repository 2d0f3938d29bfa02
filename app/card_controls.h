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
// A row of controls with no margins or spacing of its own, on a card's content frame.
QHBoxLayout* card_row_layout(QFrame* frame);

// Light text on the card, white under the pointer, grey when disabled; the radio indicator drawn
// by the sheet, a check box's indicator and tick by a style that needs no image file. With the
// keyboard focus the indicator's border becomes the focus ring.
void style_choice_button(QAbstractButton* button);

}  // namespace q47
