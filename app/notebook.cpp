// The tab set that skips the relayout and full repaint of size requests that change nothing.
#include "app/notebook.h"

#include <QEvent>
#include <QTabBar>

namespace q47 {

Notebook::Notebook(QWidget* parent) : QTabWidget(parent) {}

Notebook::Sizes Notebook::sizes() const {
    return {sizeHint(), minimumSizeHint(), tabBar()->sizeHint(), tabBar()->minimumSizeHint()};
}

bool Notebook::event(QEvent* event) {
    if (event->type() != QEvent::LayoutRequest) return QTabWidget::event(event);
    // The tab bar and the page area take their places from the tab set's own size and the tab
    // bar's size; while neither the tab set's sizes nor the tab bar's change, they stay where
    // they are, and the pages' own layouts have already placed what changed inside them.
    const Sizes now = sizes();
    if (sizes_known_ && now == last_sizes_ && isVisible()) return true;
    const bool handled = QTabWidget::event(event);
    last_sizes_ = now;
    sizes_known_ = true;
    return handled;
}

}  // namespace q47
