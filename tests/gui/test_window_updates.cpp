// How the shown window takes the changes that transfers make: a text that changes inside a tab
// page repaints that text and not the whole tab set, while a page that needs more room still gets
// it; progress steps are drawn with the next frame, the last step included; a finished GPS
// download is drawn before its box opens. The buffer readied for the first frame is the one that
// frame is painted into.
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTabWidget>

#include <QListWidget>
#include <QProgressBar>

#include "app/first_frame.h"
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
        app->notebook->setCurrentWidget(app->gps_tab);
        drain();
    }
    // Runs the layout requests and repaints that are waiting, several passes deep.
    static void drain() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

using FirstFrame = AppTest;

TEST_F(FirstFrame, ReadiedBufferIsTheOneTheFirstFrameIsPaintedInto) {
    window->show();
    prepare_first_frame(*window);
    QBackingStore* store = window->backingStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->paintDevice()->devType(), QInternal::Image);
    const auto* image = static_cast<const QImage*>(store->paintDevice());
    EXPECT_EQ(image->size(), window->size() * window->devicePixelRatio());
    const uchar* readied = image->constBits();

    PaintWatch watch(window.get());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_GT(watch.count, 0);
    const auto* painted = static_cast<const QImage*>(store->paintDevice());
    EXPECT_EQ(painted->constBits(), readied);
    EXPECT_EQ(painted->pixelColor(1, 1), QColor(colors::WINDOW));
}

TEST_F(WindowUpdates, StatusTextChangeRepaintsTheTextNotTheTabSet) {
    auto* tab_set = new PaintWatch(app->notebook);
    auto* status = new PaintWatch(app->gps.gps_status_label);
    for (int done = 0; done <= 641; done += 160) {
        app->gps.gps_status_var->set(
            QStringLiteral("Uploading GPS file to compass... %1/641").arg(done));
        drain();
    }
    app->gps.gps_status_var->set(QStringLiteral("GPS file uploaded to compass"));
    drain();
    EXPECT_GE(status->count, 6);
    // The tab set paints, if at all, only under the status line, never the rest of itself.
    const QRect status_area(app->gps.gps_status_label->mapTo(app->notebook, QPoint(0, 0)),
                            app->gps.gps_status_label->size());
    EXPECT_TRUE(tab_set->painted.subtracted(status_area).isEmpty())
        << "tab set repainted " << tab_set->painted.boundingRect().width() << " x "
        << tab_set->painted.boundingRect().height();
    EXPECT_EQ(app->gps.gps_status_label->text(), "GPS file uploaded to compass");
}

TEST_F(WindowUpdates, PageThatNeedsMoreRoomStillGetsIt) {
    const int width_before = app->notebook->width();
    const int label_before = app->gps.gps_status_label->width();
    // A status line wider than the page: the page, and with it the tab set, must widen.
    app->gps.gps_status_var->set(QString(60, QChar('W')) + QString(60, QChar('M')));
    drain();
    EXPECT_GT(app->notebook->width(), width_before);
    EXPECT_GT(app->gps.gps_status_label->width(), label_before);
}

TEST_F(WindowUpdates, ProgressStepsAreDrawnWithTheNextFrameEndingAtTheLastValue) {
    app->notebook->setCurrentWidget(app->firmware_tab);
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
