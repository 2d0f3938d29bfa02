// How the shown window takes the changes that transfers make: a page that needs more room gets it
// (scrolling in its tab); progress steps are drawn with the next frame, the last step included; a
// finished GPS download is drawn before its box opens.
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTabWidget>

#include <QListWidget>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include "app/styles.h"
#include "app_fixture.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

// Collects what a widget is asked to repaint.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
    int count = 0;
    QRegion painted;
};

class WindowUpdates : public AppTest {
  protected:
    void SetUp() override {
        window->show();
        app->show_page(app->gps_tab);
        drain();
    }
    // Runs the layout requests and repaints that are waiting, several passes deep.
    static void drain() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(WindowUpdates, PageThatNeedsMoreRoomStillGetsIt) {
    const int label_before = app->gps.gps_status_label->width();
    // A status line wider than the page: the page widens, and scrolls inside the tab set.
    app->gps.gps_status_var->set(QString(60, QChar('W')) + QString(60, QChar('M')));
    drain();
    EXPECT_GT(app->gps.gps_status_label->width(), label_before);
    EXPECT_GE(app->gps.gps_status_label->width(),
              app->gps.gps_status_label->minimumSizeHint().width());
    auto* area = qobject_cast<QScrollArea*>(app->notebook->currentWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
}

TEST_F(WindowUpdates, ProgressStepsAreDrawnWithTheNextFrameEndingAtTheLastValue) {
    app->show_page(app->firmware_tab);
    drain();
    auto* bar = new PaintWatch(app->firmware.upload_progress);
    std::vector<int> drawn;
    struct ValueAtPaint : QObject {
        std::vector<int>* drawn;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                drawn->push_back(static_cast<QProgressBar*>(watched)->value());
            return false;
        }
    } value_at_paint;
    value_at_paint.drawn = &drawn;
    app->firmware.upload_progress->installEventFilter(&value_at_paint);

    for (int percent = 1; percent <= 37; ++percent)
        app->firmware.firmware_upload_progress_var->set(percent);
    EXPECT_EQ(bar->count, 0);  // nothing drawn while the steps come in
    EXPECT_EQ(app->firmware.upload_progress->value(), 37);
    drain();
    EXPECT_EQ(drawn, std::vector<int>{37});

    app->firmware.firmware_upload_progress_var->set(100);
    drain();
    EXPECT_EQ(drawn, (std::vector<int>{37, 100}));
    app->firmware.upload_progress->removeEventFilter(&value_at_paint);
}

TEST_F(WindowUpdates, FinishedDownloadIsDrawnBeforeItsBoxOpens) {
    sim::load_sample_gps(*model);
    connect_to();
    drain();
    QString status_drawn, first_row_at_box;
    struct TextAtPaint : QObject {
        QString* text;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) *text = static_cast<QLabel*>(watched)->text();
            return false;
        }
    } text_at_paint;
    text_at_paint.text = &status_drawn;
    app->gps.gps_status_label->installEventFilter(&text_at_paint);
    QString status_drawn_at_box;
    dialogs->on_box = [&](const ShownBox&) { status_drawn_at_box = status_drawn; };
    app->gps_download_from_compass();
    settle();
    EXPECT_EQ(status_drawn_at_box, "GPS data downloaded from compass");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"info", "Done", "Downloading GPS locations done"}}));
    app->gps.gps_status_label->removeEventFilter(&text_at_paint);
}

}  // namespace
}  // namespace q47::test
