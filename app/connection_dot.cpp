// Drawing of the connection indicator.
#include "app/connection_dot.h"

#include <QPainter>

#include "app/styles.h"

namespace q47 {

// Keeps one connected flag and derives the circle's colour from it at each paint, so a state
// change only stores the flag and schedules a repaint.
ConnectionDot::ConnectionDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(colors::WINDOW));
    setPalette(palette);
}

void ConnectionDot::set_connected(bool connected) {
    connected_ = connected;
    update();
}

QColor ConnectionDot::color() const {
    return QColor(connected_ ? colors::CONNECTED : colors::NOT_CONNECTED);
}

void ConnectionDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(colors::WINDOW));
    // The outline, in the fill's colour, adds half a pixel on each side: 11 + 2 × 0.5 = 12 pixels
    // across.
    painter.setPen(QPen(color(), 1));
    painter.setBrush(color());
    // The circle's box runs from (2, 2) to (14, 14).
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
}

}  // namespace q47
