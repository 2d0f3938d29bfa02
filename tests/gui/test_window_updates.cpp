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

#include "app/gps_page.h"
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
        ui.select_tab("GPS Locations");
        drain();
    }
    // Runs the layout requests and repaints that are waiting, several passes deep.
    void drain() {
        for (int i = 0; i < 5; ++i) ui.process_events();
    }
};

TEST_F(WindowUpdates, PageThatNeedsMoreRoomStillGetsIt) {
    const int label_before = ui.find<QLabel>("gpsStatusLabel")->width();
    // A status line wider than the page: the page widens, and scrolls inside the tab set.
    // (Set directly: no compass gives a status this long.)
    ui.find<GpsPage>("gpsPage")->show_status(QString(60, QChar('W')) + QString(60, QChar('M')));
    drain();
    EXPECT_GT(ui.find<QLabel>("gpsStatusLabel")->width(), label_before);
    EXPECT_GE(ui.find<QLabel>("gpsStatusLabel")->width(),
              ui.find<QLabel>("gpsStatusLabel")->minimumSizeHint().width());
    auto* area = qobject_cast<QScrollArea*>(ui.find<QTabWidget>("tabs")->currentWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
}

TEST_F(WindowUpdates, ProgressStepsAreDrawnWithTheNextFrameEndingAtTheLastValue) {
    ui.select_tab("Update Firmware");
    drain();
    auto* bar = new PaintWatch(ui.find<QProgressBar>("firmwareUploadProgress"));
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
    ui.find<QProgressBar>("firmwareUploadProgress")->installEventFilter(&value_at_paint);

    // The steps a firmware run makes, given directly.
    for (int percent = 1; percent <= 37; ++percent) firmware_page().show_upload_progress(percent);
    EXPECT_EQ(bar->count, 0);  // nothing drawn while the steps come in
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 37);
    drain();
    EXPECT_EQ(drawn, std::vector<int>{37});

    firmware_page().show_upload_progress(100);
    drain();
    EXPECT_EQ(drawn, (std::vector<int>{37, 100}));
    ui.find<QProgressBar>("firmwareUploadProgress")->removeEventFilter(&value_at_paint);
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
    ui.find<QLabel>("gpsStatusLabel")->installEventFilter(&text_at_paint);
    QString status_drawn_at_box;
    dialogs->on_box = [&](const ShownBox&) { status_drawn_at_box = status_drawn; };
    ui.click("gpsDownloadButton");
    settle();
    EXPECT_EQ(status_drawn_at_box, "GPS data downloaded from compass");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"info", "Done", "Downloading GPS locations done"}}));
    ui.find<QLabel>("gpsStatusLabel")->removeEventFilter(&text_at_paint);
}

}  // namespace
}  // namespace q47::test
