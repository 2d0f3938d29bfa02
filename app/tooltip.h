// ToolTip: a short help text that pops up below a control when the pointer rests on it. Qt's own
// tool tips follow the pointer and use the platform's timing; these appear at a fixed place under
// the control after a fixed wait, and go away as soon as the pointer leaves or a button is pressed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QRect;
class QLabel;
class QTimer;
class QWidget;

namespace q47 {

class ToolTip : public QObject {
    Q_OBJECT
  public:
    static constexpr int DEFAULT_DELAY_MS = 350;
    // The tip sits this far in from the control's left edge and below its bottom edge.
    static constexpr int OFFSET_X = 18;
    static constexpr int OFFSET_Y = 8;
    static constexpr int WRAP_WIDTH = 280;

    // Watches the control's enter, leave and mouse-press events beside its own handling, which
    // still runs. The tooltip is a child of the control and lives as long as it.
    ToolTip(QWidget* widget, QString text, int delay = DEFAULT_DELAY_MS);

    // Shows the pop-up below the control unless one is up already.
    void show_tip();
    // Cancels a pending show and closes the pop-up; either may be absent.
    void hide_tip();

    QWidget* widget() const { return widget_; }
    const QString& text() const { return text_; }
    int delay() const { return delay_; }
    // The pop-up while one is shown, else null.
    QWidget* tipwindow() const { return tipwindow_; }
    // The label inside the pop-up, else null.
    QLabel* tip_label() const { return label_; }
    // The single-shot timer that shows the tip; active while a show is pending.
    QTimer* after_id() const { return after_id_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void schedule_show();
    // Whether a tip at this place (global coordinates) would lie over a shown progress bar.
    bool covers_a_progress_bar(const QRect& tip) const;

    QWidget* widget_;
    QString text_;
    int delay_;
    QTimer* after_id_;
    QPointer<QWidget> tipwindow_;
    QPointer<QLabel> label_;
};

}  // namespace q47
