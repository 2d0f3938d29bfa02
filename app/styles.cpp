// Palette, fonts and named styles of the main window (setup_style, ui_font, ui_font_semibold).
#include "app/styles.h"

#include <QApplication>
#include <QFrame>
#include <QStyle>
#include <QStyleFactory>

#include "app/q47_app.h"

namespace q47 {

void set_style_name(QWidget* widget, const char* style) {
    widget->setProperty(STYLE_PROPERTY, style);
}

QWidget* app_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    set_style_name(frame, "App");
    return frame;
}

QString os_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

QFont ui_font_for(const QString& os, int size, std::optional<QFont::Weight> weight, bool italic) {
    QFont font(os == "Darwin" ? QStringLiteral("Helvetica") : QStringLiteral("Segoe UI"), size);
    if (weight) font.setWeight(*weight);
    font.setItalic(italic);
    return font;
}

QFont ui_font_semibold_for(const QString& os, int size) {
    if (os == "Darwin") return QFont(QStringLiteral("Helvetica"), size, QFont::Bold);
    // Where the family is present it is the semibold face, and the weight asks for that same face.
    // Where it is missing (Linux), the font that stands in for it would be regular without the
    // weight; with it, the nearest semibold or else bold face of the stand-in is taken.
    QFont font(QStringLiteral("Segoe UI Semibold"), size);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont ui_font(int size, std::optional<QFont::Weight> weight, bool italic) {
    return ui_font_for(os_name(), size, weight, italic);
}

QFont ui_font_semibold(int size) {
    return ui_font_semibold_for(os_name(), size);
}

namespace {
// Font of a style rule in points, as the fonts above give it.
QString css_font(const QFont& font) {
    QString css = QStringLiteral("font-family: \"%1\"; font-size: %2pt;")
                      .arg(font.family())
                      .arg(font.pointSize());
    if (font.weight() >= QFont::DemiBold) css += QStringLiteral(" font-weight: bold;");
    if (font.italic()) css += QStringLiteral(" font-style: italic;");
    return css;
}

// The keyboard focus: a 2 px ring in the focus colour around the control that has it, drawn in
// place of the control's own border or inside its padding, so that the control keeps its size. The
// selected tab, already in blue, takes a white ring; in the slot list the ring marks the current
// row, the one the arrow keys move and Space selects. The radio buttons and check boxes on cards
// draw their ring on the indicator instead (card_controls.cpp), so that their text keeps its place.
QString focus_rules_sheet() {
    QString sheet = QStringLiteral(R"(
QPushButton:focus { border: 2px solid %FOCUS%; padding: 5px; outline: none; }
QPushButton[q47Style="Small"]:focus { padding: 1px 5px; }
QComboBox:focus, QLineEdit:focus { border: 2px solid %FOCUS%; }
QRadioButton:focus, QCheckBox:focus { border: 2px solid %FOCUS%; }
QListWidget::item:focus { border: 2px solid %FOCUS%; }
QTabBar::tab:selected:focus { border: 2px solid %SELECTED%; padding: 8px 16px; }
)");
    return sheet.replace("%FOCUS%", colors::FOCUS).replace("%SELECTED%", colors::SELECTED_TEXT);
}

}  // namespace

QString named_styles_sheet() {
    const QString f10 = css_font(ui_font(10));
    const QString f10_bold = css_font(ui_font(10, QFont::Bold));
    QString sheet = QStringLiteral(R"(
*[q47Style="App"] { background-color: %WINDOW%; }
QFrame[q47Style="Card"] { background-color: %CARD%; border: none; }
QGroupBox[q47Style="Section"] {
    background-color: %CARD%; border: 1px solid %CARD_BORDER%; margin-top: 0.75em;
    padding-top: 0.5em; }
QGroupBox[q47Style="Section"]::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 8px; top: 0px;
    padding: 0 3px; color: %TEXT%; background-color: %CARD%; }
QLabel[q47Style="SubHeader"] { color: %SUBTITLE%; background-color: %WINDOW%; %F10% }
QLabel[q47Style="Status"] { color: %TEXT%; background-color: %CARD%; %F10% }
QLabel[q47Style="HeaderStatus"] { color: %TEXT%; background-color: %WINDOW%; %F10% }
QPushButton {
    color: #1c1c1c; background-color: #dcdad5; border: 1px solid #9e9a91; border-radius: 2px;
    padding: 6px; %F10% }
QPushButton:hover { color: white; background-color: %CARD_BORDER%; }
QPushButton:pressed { background-color: #bab5ab; }
QPushButton:disabled { color: #999999; }
QPushButton[q47Style="Accent"] { %F10BOLD% }
QPushButton[q47Style="Accent"]:hover { color: white; background-color: %ACCENT_HOVER%; }
QPushButton[q47Style="Small"] { padding: 2px 6px; }
QTabWidget::pane { border: none; background-color: %WINDOW%; }
QTabWidget > QWidget { background-color: %WINDOW%; }
QTabBar { %F10% }
QTabBar::tab { color: %TEXT%; background-color: %CARD%; padding: 6px 10px; margin-right: 1px; }
QTabBar::tab:selected { color: %SELECTED%; background-color: %TAB_SELECTED%; padding: 10px 18px; }
QTabBar::tab:hover:!selected { color: white; background-color: %TAB_HOVER%; }
QTabBar::tab:!selected { margin-top: 4px; }
QProgressBar[q47Style="Green"] {
    border: 1px solid %CONNECTED%; border-radius: 3px; background-color: %WINDOW%;
    text-align: center; min-height: 14px; max-height: 18px; }
QProgressBar[q47Style="Green"]::chunk { background-color: %CONNECTED%; }
QComboBox, QLineEdit { %F10% }
QLineEdit:read-only { color: %TEXT%; background-color: %CARD%; border: 1px solid %CARD_BORDER%; }
)");
    sheet.replace("%WINDOW%", colors::WINDOW)
        .replace("%CARD_BORDER%", colors::CARD_BORDER)
        .replace("%CARD%", colors::CARD)
        .replace("%TEXT%", colors::TEXT)
        .replace("%SUBTITLE%", colors::SUBTITLE)
        .replace("%ACCENT_HOVER%", colors::ACCENT_HOVER)
        .replace("%TAB_SELECTED%", colors::TAB_SELECTED)
        .replace("%TAB_HOVER%", colors::TAB_HOVER)
        .replace("%SELECTED%", colors::SELECTED_TEXT)
        .replace("%CONNECTED%", colors::CONNECTED)
        .replace("%F10BOLD%", f10_bold)
        .replace("%F10%", f10);
    return sheet + focus_rules_sheet();
}

void Q47App::setup_style() {
    // Fusion is Qt's plain flat theme; when it is missing the default style simply stays.
    if (QStyle* flat = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(flat);
    root_->setStyleSheet(named_styles_sheet());
}

}  // namespace q47
