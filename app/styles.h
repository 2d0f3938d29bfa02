// The window's palette, fonts and named styles. Named styles are Qt style-sheet rules that select
// widgets by the "q47Style" property, so a widget takes a style by setting that property.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

namespace q47 {

namespace colors {
inline constexpr const char* WINDOW = "#2f3b4a";
inline constexpr const char* CARD = "#3a4656";
inline constexpr const char* CARD_BORDER = "#516173";
inline constexpr const char* TEXT = "#d7e3ef";
inline constexpr const char* SUBTITLE = "#d7e4f2";
inline constexpr const char* LOGO_FALLBACK = "#8fbff0";
inline constexpr const char* ACCENT_HOVER = "#2b9cff";
inline constexpr const char* TAB_SELECTED = "#1f8ef1";
inline constexpr const char* TAB_HOVER = "#445467";
inline constexpr const char* CONNECTED = "#35c36a";
inline constexpr const char* NOT_CONNECTED = "#64748b";
inline constexpr const char* SELECTED_TEXT = "#ffffff";
inline constexpr const char* SWATCH_BORDER = "#d3dbe5";
inline constexpr const char* DISABLED_TEXT = "#8a96a3";
inline constexpr const char* FOCUS = "#2b9cff";
}  // namespace colors

// The property that names a widget's style: "App", "Card", "Section", "SubHeader", "Status",
// "HeaderStatus", "Accent", "Small", "Green".
inline constexpr const char* STYLE_PROPERTY = "q47Style";
void set_style_name(QWidget* widget, const char* style);
// A plain frame in the "App" style (the window's background), for the window's columns and pages.
QWidget* app_frame(QWidget* parent = nullptr);

// The operating system's name as the fonts look at it: "Darwin" on macOS.
QString os_name();
QFont ui_font_for(const QString& os, int size, std::optional<QFont::Weight> weight, bool italic);
QFont ui_font_semibold_for(const QString& os, int size);
// The window's fonts on this system: its face at `size` points, and its semibold face.
QFont ui_font(int size = 10, std::optional<QFont::Weight> weight = std::nullopt,
              bool italic = false);
QFont ui_font_semibold(int size = 10);

// The style sheet of the named styles, set once on the main window.
QString named_styles_sheet();

}  // namespace q47
