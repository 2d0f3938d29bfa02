// How the shown window takes the changes that transfers make: a text that changes inside a tab
// page repaints that text and not the whole tab set, while a page that needs more room still gets
// it.
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTabWidget>

#include "app_fixture.h"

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

TEST_F(WindowUpdates, StatusTextChangeRepaintsTheTextNotTheTabSet) {
    auto* tab_set = new PaintWatch(app->notebook);
    auto* status = new PaintWatch(app->gps_status_label);
    for (int done = 0; done <= 641; done += 160) {
        app->gps_status_var->set(
            QStringLiteral("Uploading GPS file to compass... %1/641").arg(done));
        drain();
    }
    app->gps_status_var->set(QStringLiteral("GPS file uploaded to compass"));
    drain();
    EXPECT_GE(status->count, 6);
    // The tab set lies under the status line, so it paints its background there, and only there.
    const QRect status_area(app->gps_status_label->mapTo(app->notebook, QPoint(0, 0)),
                            app->gps_status_label->size());
    EXPECT_FALSE(tab_set->painted.isEmpty());
    EXPECT_EQ(tab_set->painted.boundingRect(), status_area);
    EXPECT_EQ(app->gps_status_label->text(), "GPS file uploaded to compass");
}

TEST_F(WindowUpdates, PageThatNeedsMoreRoomStillGetsIt) {
    const int width_before = app->notebook->width();
    const int label_before = app->gps_status_label->width();
    // A status line wider than the page: the page, and with it the tab set, must widen.
    app->gps_status_var->set(QString(60, QChar('W')) + QString(60, QChar('M')));
    drain();
    EXPECT_GT(app->notebook->width(), width_before);
    EXPECT_GT(app->gps_status_label->width(), label_before);
}

}  // namespace
}  // namespace q47::test
