// Tooltips: the table that start-up attaches, the 350 ms wait, the place below the control, and
// hiding on leave and on a press that the control still gets.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "app/bound_widgets.h"
#include "app/tooltip.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

// sendEvent delivers before it returns, so a test can check the timer or the tip on the very next
// line without running the event loop.
void send_enter(QWidget* widget) {
    const QPointF local(5, 5);
    QEnterEvent event(local, local, widget->mapToGlobal(local));
    QCoreApplication::sendEvent(widget, &event);
}

void send_leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// Press and release both land at (5, 5) inside the widget, which a button needs to count a click.
// The last button argument is the state after the event: left is held after the press and nothing
// after the release.
void send_click(QWidget* widget) {
    const QPointF local(5, 5);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Runs the event loop for about ms real milliseconds.
void pump(int ms) {
    // processEvents may return at once when nothing is pending, so the clock decides when to stop,
    // and the 1 ms sleep keeps the loop from spinning. The real time can run slightly over ms.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The window is shown at a fixed place and its first events are handled before each test, because
// tip positions are compared in screen coordinates.
class Tooltips : public AppTest {
  protected:
    Tooltips() {
        window->move(40, 30);
        window->show();
        ui.process_events();
    }

    ToolTip* tip_of(QWidget* control) const {
        // Compares widget pointers in the start-up table and gives null for a control that has no
        // entry, so tests check the result before using it.
        for (ToolTip* tip : tooltips())
            if (tip->widget() == control) return tip;
        return nullptr;
    }

    // The timer firing, without waiting for it.
    static void fire(ToolTip* tip) {
        // Needs a send_enter before it, since only a waiting tip has a running timer. The timer is
        // stopped by hand because emitting its signal directly does not end the single shot; left
        // running, it would fire a second time later.
        ASSERT_TRUE(tip->after_id()->isActive());
        tip->after_id()->stop();
        QMetaObject::invokeMethod(tip->after_id(), "timeout");
    }
};

TEST_F(Tooltips, StartUpAttachesTheTableInOrder) {
    // Order counts: entry i here is compared with tooltip i of the program. A new tooltip must be
    // added at the same position in this list.
    const std::vector<std::pair<QWidget*, QString>> expected{
        {ui.find("portCombo"), "Select the serial port used by the compass or interface."},
        {ui.find("refreshPortsButton"), "Refresh the list of available serial ports."},
        {ui.find("connectButton"), "Open the selected serial port and connect to the compass."},
        {ui.find("disconnectButton"), "Close the current serial connection."},
        {ui.find("saveAllButton"),
         "Write all current settings shown in the app to the connected compass."},
        {ui.find("selectFirmwareButton"), "Select a .vff firmware file before starting an update."},
        {ui.find("startUpdateButton"), "Start firmware upload to the compass."},
        {ui.find("forceUploadCheck"),
         "Use when the compass has no valid firmware or normal upload cannot start."},
        {ui.find("forceModeCombo"),
         "Choose the force-upload baudrate that matches the connection type."},
        {ui.find("saveSettingsFileButton"),
         "Save the settings shown to a settings file (.q47s), to set up another compass alike."},
        {ui.find("openSettingsFileButton"),
         "Open a settings file (.q47s) into this tab; Save all then writes it to the compass."},
        {ui.find("gpsDownloadButton"), "Read all GPS locations from the compass into the app."},
        {ui.find("gpsUploadButton"),
         "Upload all GPS locations from a GPS file (.q4g) to the compass."},
        {ui.find("gpsSaveFileButton"),
         "Save the currently loaded GPS locations to a GPS file (.q4g)."},
        {ui.find("gpsOpenFileButton"), "Open a GPS backup file (.q4g) from disk."},
        {ui.find("gpsShowMapButton"), "Open the selected location in a web browser map."},
    };
    // Fatal on a mismatch, as the loop below uses one index for both lists. It also catches an
    // extra tooltip that the loop alone would miss.
    ASSERT_EQ(tooltips().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second.toStdString());
        ASSERT_NE(expected[i].first, nullptr);
        EXPECT_EQ(tooltips()[i]->widget(), expected[i].first);
        EXPECT_EQ(tooltips()[i]->text(), expected[i].second);
        EXPECT_EQ(tooltips()[i]->delay(), 350);
        // Attaching creates no popup; it exists only while a tip is shown.
        EXPECT_EQ(tooltips()[i]->tipwindow(), nullptr);
    }
    // Controls outside the table have none.
    EXPECT_EQ(tip_of(ui.find<QTabWidget>("tabs")), nullptr);
    EXPECT_EQ(tip_of(ui.find("gpsWriteSlotButton")), nullptr);
}

TEST_F(Tooltips, PassingOverInLessThanTheDelayShowsNothing) {
    ToolTip* tip = tip_of(ui.find("connectButton"));
    ASSERT_NE(tip, nullptr);
    send_enter(ui.find("connectButton"));
    ASSERT_TRUE(tip->after_id()->isActive());
    EXPECT_TRUE(tip->after_id()->isSingleShot());
    EXPECT_EQ(tip->after_id()->interval(), 350);
    EXPECT_EQ(tip->tipwindow(), nullptr);
    send_leave(ui.find("connectButton"));
    // Leaving must stop the timer itself, not just suppress the tip when it fires.
    EXPECT_FALSE(tip->after_id()->isActive());
    // 450 ms is 100 ms past the delay, so a wait that was not cancelled would have shown its tip
    // by now.
    pump(450);
    EXPECT_EQ(tip->tipwindow(), nullptr);
}

TEST_F(Tooltips, RestingShowsTheTipBelowTheControlAfter350ms) {
    auto* button = ui.find<QPushButton>("disconnectButton");
    ToolTip* tip = tip_of(button);
    ASSERT_NE(tip, nullptr);
    QElapsedTimer since_enter;
    // Started before the enter event, so the time measured covers the tip's whole wait.
    since_enter.start();
    send_enter(button);
    // The 3000 ms cap turns a tip that never comes into a failure at the assertion below instead
    // of an endless loop.
    while (!tip->tipwindow() && since_enter.elapsed() < 3000) {
        // Never before the delay.
        if (since_enter.elapsed() < 340) {
            ASSERT_EQ(tip->tipwindow(), nullptr);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_NE(tip->tipwindow(), nullptr);
    EXPECT_GE(since_enter.elapsed(), 350);
    EXPECT_FALSE(tip->after_id()->isActive());

    QWidget* popup = tip->tipwindow();
    EXPECT_TRUE(popup->isVisible());
    // A window of its own, so it is not clipped by the edges of the main window.
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    const QPoint control = button->mapToGlobal(QPoint(0, 0));
    // 18 px in from the control's left edge and 8 px under its lower edge. A button at (100, 200)
    // that is 30 high gets its tip at (118, 238).
    EXPECT_EQ(popup->pos(), QPoint(control.x() + 18, control.y() + button->height() + 8));

    QLabel* label = tip->tip_label();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Close the current serial connection.");
    EXPECT_EQ(label->font().pointSize(), 9);
    EXPECT_FALSE(label->wordWrap());  // it fits in 280 px: one line
    EXPECT_TRUE(label->styleSheet().contains("color: #f5f7fa"));
    EXPECT_TRUE(label->styleSheet().contains("background-color: #1f2937"));
    EXPECT_TRUE(label->styleSheet().contains("border: 1px solid"));
    EXPECT_TRUE(label->styleSheet().contains("padding: 6px 8px"));
    // A second firing while the tip is up changes nothing.
    tip->show_tip();
    // Comparing the pointer shows that the same popup is still up, not a new one that looks alike.
    EXPECT_EQ(tip->tipwindow(), popup);
}

TEST_F(Tooltips, PressHidesTheTipAndTheButtonStillClicks) {
    auto* button = ui.find<QPushButton>("refreshPortsButton");
    ToolTip* tip = tip_of(button);
    ASSERT_NE(tip, nullptr);
    int clicks = 0;
    // The slot runs inside send_click, when the release is delivered, so the count is already up
    // to date at the checks.
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    send_enter(button);
    fire(tip);
    ASSERT_NE(tip->tipwindow(), nullptr);
    // The tip closes on the press but must not swallow it: without the press, the button would
    // ignore the release and the count would stay 0.
    send_click(button);
    EXPECT_EQ(tip->tipwindow(), nullptr);
    EXPECT_FALSE(tip->after_id()->isActive());
    EXPECT_EQ(clicks, 1);

    // A press while only waiting cancels the wait.
    send_enter(button);
    send_click(button);
    // The timer is off although the pointer never left the button, so no tip appears after the
    // click until the control is entered again.
    EXPECT_FALSE(tip->after_id()->isActive());
    EXPECT_EQ(clicks, 2);
}

TEST_F(Tooltips, MovingToAnotherControlHidesTheFirstAndWaitsForTheSecond) {
    ToolTip* first = tip_of(ui.find("connectButton"));
    ToolTip* second = tip_of(ui.find("saveAllButton"));
    ASSERT_TRUE(first && second);
    send_enter(ui.find("connectButton"));
    fire(first);
    ASSERT_NE(first->tipwindow(), nullptr);
    // Leave before enter, the order in which Qt reports a pointer moving from one widget to
    // another. Each tip has its own timer and popup, so the first must clear itself up on its own
    // leave event.
    send_leave(ui.find("connectButton"));
    send_enter(ui.find("saveAllButton"));
    EXPECT_EQ(first->tipwindow(), nullptr);
    EXPECT_FALSE(first->after_id()->isActive());
    EXPECT_TRUE(second->after_id()->isActive());
    EXPECT_EQ(second->tipwindow(), nullptr);
    // Showing the second tip must not bring back the first.
    fire(second);
    EXPECT_NE(second->tipwindow(), nullptr);
    EXPECT_EQ(first->tipwindow(), nullptr);
}

TEST_F(Tooltips, ReenteringRestartsTheWait) {
    ToolTip* tip = tip_of(ui.find("portCombo"));
    ASSERT_NE(tip, nullptr);
    send_enter(ui.find("portCombo"));
    pump(150);
    const int left_before = tip->after_id()->remainingTime();
    // remainingTime gives -1 for a stopped timer, so this check proves that the wait is still
    // running. After 150 of 350 ms about 200 remain, and the limit of 220 allows for rounding and
    // a coarse clock.
    ASSERT_GE(left_before, 0);
    EXPECT_LE(left_before, 220);
    send_enter(ui.find("portCombo"));
    EXPECT_TRUE(tip->after_id()->isActive());
    // More than 300 ms left can only come from a fresh start: a wait that merely went on would
    // have 220 or less.
    EXPECT_GT(tip->after_id()->remainingTime(), 300);
    // Entering with the tip shown closes it and waits again.
    fire(tip);
    ASSERT_NE(tip->tipwindow(), nullptr);
    send_enter(ui.find("portCombo"));
    EXPECT_EQ(tip->tipwindow(), nullptr);
    EXPECT_TRUE(tip->after_id()->isActive());
}

TEST_F(Tooltips, LongTextsWrapAt280Pixels) {
    // Declared before long_tip and so destroyed after it; the tip's control outlives the tip. At
    // 100 px wide it also shows that the wrap width does not follow the width of the control.
    QWidget host;
    host.move(10, 10);
    host.resize(100, 30);
    host.show();
    const QString long_text =
        "A long help text that cannot possibly fit on one line of two hundred and eighty pixels, "
        "so it has to be wrapped over several lines below the control.";
    ToolTip long_tip(&host, long_text);
    send_enter(&host);
    fire(&long_tip);
    QLabel* label = long_tip.tip_label();
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(label->font());
    EXPECT_LE(label->contentsRect().width(), 280);
    // The lower bound makes sure that the text uses most of the 280 px instead of breaking into a
    // narrow column.
    EXPECT_GE(label->contentsRect().width(), 200);
    EXPECT_GT(label->height(), 3 * metrics.lineSpacing());

    // connectButton already has a tip from the table, so this is a second one on the same control.
    // fire works on the timer of short_tip alone.
    ToolTip short_tip(ui.find("connectButton"), "Short");
    send_enter(ui.find("connectButton"));
    fire(&short_tip);
    ASSERT_NE(short_tip.tip_label(), nullptr);
    EXPECT_LT(short_tip.tip_label()->contentsRect().width(), 100);
    // Two lines of text plus padding of 6 above and 6 below and a border of 1 on each side. With a
    // line spacing of 15 the limit is 44, while a single line takes about 29.
    EXPECT_LT(short_tip.tip_label()->height(), 2 * metrics.lineSpacing() + 6 + 6 + 2);
    long_tip.hide_tip();
    short_tip.hide_tip();

    // Every tip of the window whose text fits in 280 px stays on one line.
    for (ToolTip* tip : tooltips()) {
        SCOPED_TRACE(tip->text().toStdString());
        send_enter(tip->widget());
        fire(tip);
        QLabel* shown = tip->tip_label();
        ASSERT_NE(shown, nullptr);
        // Measured in the label's own font, since the width depends on it. Longer texts may wrap,
        // so their height is left unchecked.
        if (QFontMetrics(shown->font()).horizontalAdvance(tip->text()) <= 280) {
            EXPECT_LT(shown->height(), 2 * metrics.lineSpacing() + 6 + 6 + 2);
        }
        // Hidden before the next round, so that one tip at a time is up.
        tip->hide_tip();
    }
}

// A control switched off while its tip is up (a run holds it) takes the tip away; a tip that would
// lie over a progress bar goes above its control instead.
TEST_F(Tooltips, ATipGoesWithItsDisabledControlAndNeverCoversAProgressBar) {
    ToolTip* tip = tip_of(ui.find("connectButton"));
    ASSERT_NE(tip, nullptr);
    send_enter(ui.find("connectButton"));
    fire(tip);
    ASSERT_NE(tip->tipwindow(), nullptr);
    // Qt tells a widget about the change inside setEnabled, so the tip must be gone by the next
    // line, without a leave event or a turn of the event loop.
    ui.find("connectButton")->setEnabled(false);
    EXPECT_EQ(tip->tipwindow(), nullptr);
    ui.find("connectButton")->setEnabled(true);

    window->show();
    ui.select_tab("Update Firmware");
    // Switching tabs can queue layout work. Several rounds let the button and the bar reach their
    // final places before the tip is positioned from them.
    for (int i = 0; i < 5; ++i) ui.process_events();
    ToolTip* start = tip_of(ui.find("startUpdateButton"));
    ASSERT_NE(start, nullptr);
    send_enter(ui.find("startUpdateButton"));
    fire(start);
    ASSERT_NE(start->tipwindow(), nullptr);
    // The popup is a top-level window, so pos() is already in screen coordinates. The bar is a
    // child and has to be mapped before the two can be compared.
    const QRect tip_rect(start->tipwindow()->pos(), start->tipwindow()->size());
    auto* bar = ui.find<QProgressBar>("firmwareUploadProgress");
    const QRect bar_rect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_FALSE(tip_rect.intersects(bar_rect));
    // The bar is right below the button: the tip went above it.
    EXPECT_LT(tip_rect.bottom(), ui.find("startUpdateButton")->mapToGlobal(QPoint(0, 0)).y());
    start->hide_tip();
}

}  // namespace
}  // namespace q47::test
