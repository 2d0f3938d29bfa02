// The tooltip pop-up and its timing, and the table of controls that get one (bind_tooltips).
#include "app/tooltip.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "app/bound_widgets.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/styles.h"

namespace q47 {

ToolTip::ToolTip(QWidget* widget, QString text, int delay)
    : QObject(widget), widget_(widget), text_(std::move(text)), delay_(delay) {
    after_id_ = new QTimer(this);
    after_id_->setSingleShot(true);
    // A coarse timer may fire a little early; the tip must never show before its delay.
    after_id_->setTimerType(Qt::PreciseTimer);
    after_id_->setInterval(delay_);
    connect(after_id_, &QTimer::timeout, this, [this] { show_tip(); });
    widget_->installEventFilter(this);
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        switch (event->type()) {
            case QEvent::Enter:
                schedule_show();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            // A control that disappears under the pointer gets no leave event.
            case QEvent::Hide:
                hide_tip();
                break;
            // A control that is switched off while its tip is up (a run holding the controls)
            // takes its tip away with it.
            case QEvent::EnabledChange:
                if (!widget_->isEnabled()) hide_tip();
                break;
            default:
                break;
        }
    }
    // Never consume: the control handles its own events as if no tooltip were attached.
    return false;
}

void ToolTip::schedule_show() {
    hide_tip();
    after_id_->start();
}

void ToolTip::show_tip() {
    if (tipwindow_) return;
    const QPoint top_left = widget_->mapToGlobal(QPoint(0, 0));
    const int x = top_left.x() + OFFSET_X;
    const int y = top_left.y() + widget_->height() + OFFSET_Y;

    // A frameless window that stays above the others, owned by the control so it can never
    // outlive it.
    auto* window =
        new QWidget(widget_, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("toolTipWindow"));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text_, window);
    label->setObjectName(QStringLiteral("toolTipLabel"));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: #f5f7fa; background-color: #1f2937; "
                       "border: 1px solid #000000; padding: 6px 8px; }"));
    label->setFont(ui_font(9));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Text lines break at WRAP_WIDTH; a shorter text stays on one line at its own width.
    if (QFontMetrics(label->font()).horizontalAdvance(text_) > WRAP_WIDTH) {
        label->setWordWrap(true);
        const int frame = 2 * (8 + 1);  // padding and border on each side
        label->setFixedWidth(WRAP_WIDTH + frame);
    }
    layout->addWidget(label);
    window->adjustSize();
    // Below the control, unless it would cover a progress bar the user is watching: then above.
    QRect tip(QPoint(x, y), window->size());
    if (covers_a_progress_bar(tip)) tip.moveTop(top_left.y() - OFFSET_Y - window->height());
    window->move(tip.topLeft());
    window->show();
    tipwindow_ = window;
    label_ = label;
}

bool ToolTip::covers_a_progress_bar(const QRect& tip) const {
    for (const QProgressBar* bar : widget_->window()->findChildren<QProgressBar*>()) {
        if (!bar->isVisible()) continue;
        if (QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()).intersects(tip)) return true;
    }
    return false;
}

void ToolTip::hide_tip() {
    after_id_->stop();
    delete tipwindow_.data();
    tipwindow_ = nullptr;
    label_ = nullptr;
}

void Q47App::bind_tooltips() {
    // The settings page's file buttons are found by their object names: the page keeps them.
    auto named = [this](const char* name) {
        return root_->findChild<QWidget*>(QLatin1String(name));
    };
    const std::pair<QWidget*, const char*> table[] = {
        {header_.port_combo, "Select the serial port used by the compass or interface."},
        {header_.refresh_ports_button, "Refresh the list of available serial ports."},
        {header_.connect_button, "Open the selected serial port and connect to the compass."},
        {header_.disconnect_button, "Close the current serial connection."},
        {header_.write_all_button,
         "Write all current settings shown in the app to the connected compass."},
    };
    const std::pair<QWidget*, const char*> settings_file_table[] = {
        {named("saveSettingsFileButton"),
         "Save the settings shown to a settings file (.q47s), to set up another compass alike."},
        {named("openSettingsFileButton"),
         "Open a settings file (.q47s) into this tab; Save all then writes it to the compass."},
    };
    std::vector<std::pair<QWidget*, const char*>> all(std::begin(table), std::end(table));
    const auto firmware_tips = firmware_page_->tooltip_texts();
    all.insert(all.end(), firmware_tips.begin(), firmware_tips.end());
    all.insert(all.end(), std::begin(settings_file_table), std::end(settings_file_table));
    const auto gps_tips = gps_page_->tooltip_texts();
    all.insert(all.end(), gps_tips.begin(), gps_tips.end());
    for (const auto& [control, text] : all) {
        if (!control) continue;  // a control this window does not have
        tooltips_.push_back(new ToolTip(control, QString::fromUtf8(text)));
    }
}

}  // namespace q47
