// The opaque App-style frame.
#include "app/app_frame.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/styles.h"

namespace q47 {

AppFrame::AppFrame(QWidget* parent) : QFrame(parent) {
    set_style_name(this, "App");
    // The frame paints all of its pixels below, so Qt neither paints its parents under it nor
    // its style sheet background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AppFrame::paintEvent(QPaintEvent* event) {
    // The App style's background: the one colour, no border.
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(colors::WINDOW));
}

}  // namespace q47
