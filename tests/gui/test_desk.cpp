// The window on the desks people have: it fits a small or scaled screen (its pages scrolling, the
// focused control scrolled into view) and keeps the drawn size where there is room; leaving in the
// middle of a transfer asks first; Connect keeps the window live while it waits for the compass;
// texts left from before do not stand; and the controls look like what they are.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "app/bound_widgets.h"
#include "app/styles.h"
#include "gps_fixture.h"
#include "sim/firmware_writer.h"

namespace q47::test {
namespace {

using Desk = GpsTest;

// The free area of the screens people have, in logical pixels at the screen's scale: the window
// and its minimum fit it, and only where there is room is it the drawn 1320 x 940.
TEST_F(Desk, TheWindowFitsTheScreenAndKeepsItsDrawnSizeWhereThereIsRoom) {
    struct Case {
        const char* name;
        QRect available;
        bool drawn;
    };
    const Case cases[] = {
        {"1366 x 768 laptop, task bar 40 px", QRect(0, 0, 1366, 728), false},
        {"1920 x 1080 at 125 %", QRect(0, 0, 1536, 832), false},
        {"1920 x 1080 at 150 %", QRect(0, 0, 1280, 688), false},
        {"2560 x 1440 at 200 %", QRect(0, 0, 1280, 700), false},
        {"1920 x 1200", QRect(0, 0, 1920, 1160), true},
        {"a second screen to the right", QRect(1920, 0, 1920, 1160), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fit_to_screen(c.available);
        if (c.drawn) {
            EXPECT_EQ(window->size(), QSize(1320, 940));
            EXPECT_EQ(window->minimumSize(), QSize(1180, 860));
            continue;
        }
        EXPECT_LE(window->width(), c.available.width());
        EXPECT_LE(window->height(), c.available.height());
        EXPECT_LE(window->minimumWidth(), c.available.width());
        EXPECT_LE(window->minimumHeight(), c.available.height());
        // It takes what the screen offers, not less than it needs.
        EXPECT_GE(window->height(), c.available.height() - 60);
    }
}

// Where the window has room, the pages show whole: none scrolls sideways (the picture's column
// gives way), so no button of a page is cut off at its edge. A laptop's 1280 logical pixels are
// room enough too.
TEST_F(Desk, WithRoomNoPageScrollsSideways) {
    window->show();
    for (const QRect available : {QRect(0, 0, 1920, 1160), QRect(0, 0, 1280, 688)}) {
        SCOPED_TRACE(available.width());
        fit_to_screen(available);
        for (int i = 0; i < ui.find<QTabWidget>("tabs")->count(); ++i) {
            ui.select_tab(ui.tab_titles().value(i));
            settle();
            auto* area = qobject_cast<QScrollArea*>(ui.find<QTabWidget>("tabs")->widget(i));
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
                << ui.find<QTabWidget>("tabs")->tabText(i).toStdString();
        }
    }
}

// On the small and scaled screens of laptops the picture's column gives way first: it narrows
// and the picture shrinks, so no page scrolls sideways (no button cut off at a page's edge, such as
// "Show location on map") and the status card stays on the screen without scrolling. Where there
// is room the picture shows at its own size.
TEST_F(Desk, ThePictureGivesWayBeforeAPageScrollsOrTheStatusLeavesTheScreen) {
    window->show();
    struct Case {
        const char* name;
        QRect available;
    };
    const Case cases[] = {
        {"1366 x 768 at 125 %, task bar 40 px", QRect(0, 0, 1093, 582)},
        {"1920 x 1080 at 150 %", QRect(0, 0, 1280, 688)},
        {"2560 x 1440 at 200 %", QRect(0, 0, 1280, 700)},
    };
    auto* tabs = ui.find<QTabWidget>("tabs");
    // What of a control the window shows: its rectangle cut by every widget around it.
    auto shown_of = [](QWidget* w) {
        QRect shown = w->rect();
        for (QWidget* p = w; p->parentWidget() != nullptr; p = p->parentWidget())
            shown = shown.translated(p->pos()).intersected(p->parentWidget()->rect());
        return shown.size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fit_to_screen(c.available);
        settle();
        for (int i = 0; i < tabs->count(); ++i) {
            ui.select_tab(ui.tab_titles().value(i));
            settle();
            auto* area = qobject_cast<QScrollArea*>(tabs->widget(i));
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << tabs->tabText(i).toStdString();
        }
        ui.select_tab("GPS Locations");
        settle();
        // The page may scroll up and down, never across: the button shows its whole width.
        QWidget* map_button = ui.find("gpsShowMapButton");
        map_button->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_EQ(shown_of(map_button), map_button->size());
        for (const char* name : {"statusCard", "softwareVersionLabel"})
            EXPECT_EQ(shown_of(ui.find(name)), ui.find(name)->size()) << name;
    }
    fit_to_screen(QRect(0, 0, 1920, 1160));
    settle();
    auto* hero = ui.find<QLabel>("heroLabel");
    ASSERT_FALSE(hero->pixmap().isNull());
    const QSize natural = hero->pixmap().deviceIndependentSize().toSize();
    EXPECT_GE(hero->width(), natural.width());
    EXPECT_GE(hero->height(), natural.height());
}

// The window follows its screen: moved to another screen it fits that screen's free area, and
// when the free area of its screen changes (a task bar moved, a scale changed) it fits again.
TEST_F(Desk, TheWindowFollowsItsScreenWhenItMovesOrTheScreenChanges) {
    window->show();
    settle();
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    QScreen* screen = handle->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    auto fits = [&](const QRect& free_area) {
        EXPECT_LE(window->width(), free_area.width());
        EXPECT_LE(window->height(), free_area.height());
        // It takes what the screen offers, not less than it needs.
        EXPECT_GE(window->height(), std::min(free_area.height(), 940) - 60);
    };
    // Shown, it fits its screen (the test platform's, smaller than the drawn window).
    fits(area);

    // The free area of its screen shrinks (a task bar moved, a scale changed): it fits again.
    const QRect smaller(0, 0, area.width() - 100, area.height() - 100);
    emit screen->availableGeometryChanged(smaller);
    settle();
    fits(smaller);

    // Moved to a screen: it fits that screen's free area.
    emit handle->screenChanged(screen);
    settle();
    fits(area);
    EXPECT_GT(window->height(), smaller.height());
}

// On a small screen every control stays reachable: each page and the right column scroll, and
// the control that takes the focus is scrolled into view.
TEST_F(Desk, OnASmallScreenThePagesScrollToTheFocusedControl) {
    window->show();
    fit_to_screen(QRect(0, 0, 1280, 600));
    settle();
    for (int i = 0; i < ui.find<QTabWidget>("tabs")->count(); ++i)
        EXPECT_NE(qobject_cast<QScrollArea*>(ui.find<QTabWidget>("tabs")->widget(i)), nullptr) << i;
    // The right column scrolls too.
    bool column_scrolls = false;
    for (QWidget* w = ui.find("softwareVersionLabel"); w != nullptr; w = w->parentWidget())
        column_scrolls = column_scrolls || qobject_cast<QScrollArea*>(w) != nullptr;
    EXPECT_TRUE(column_scrolls);

    ui.select_tab("Update Firmware");
    settle();
    auto* area = qobject_cast<QScrollArea*>(ui.find<QTabWidget>("tabs")->currentWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    // The last control of the page is below what the page shows.
    QWidget* last = ui.find("forceModeCombo");
    last->setEnabled(true);
    last->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
    const QRect seen(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
    const QRect control(last->mapToGlobal(QPoint(0, 0)), last->size());
    EXPECT_TRUE(seen.contains(control));
}

// Closing or disconnecting while a GPS upload writes asks first, Cancel being the default; Cancel
// keeps the window and the connection. With no transfer running the window closes at once.
TEST_F(Desk, LeavingDuringATransferAsksFirst) {
    EXPECT_TRUE(ui.close_window());
    EXPECT_TRUE(dialogs->boxes().empty());

    connect_to();
    // An upload that has read the compass is held just before it writes its first byte.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    on_log_line([&](const std::string& line) {
        if (line.find("GPS upload started: ") == std::string::npos) return;
        held = true;
        released.wait();
    });
    start_gps_upload();
    ui.wait_until([&] { return held.load(); }, 20000);
    const QString question =
        "A transfer to the compass is running. Stopping now leaves the compass partly written. "
        "Stop anyway?";
    dialogs->clear();
    dialogs->ok_answers = {false};
    EXPECT_FALSE(ui.close_window());
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"question", "Transfer running", question}}));
    EXPECT_EQ(dialogs->cancel_defaults, std::vector<bool>{true});

    dialogs->clear();
    dialogs->ok_answers = {false};
    ui.click("disconnectButton");
    EXPECT_TRUE(any_port_open());
    EXPECT_EQ(dialogs->boxes().size(), 1u);
    dialogs->ok_answers = {true};
    ui.click("disconnectButton");
    EXPECT_FALSE(any_port_open());
    // The upload finds the port closed.
    on_log_line({});
    release.set_value();
    EXPECT_TRUE(held.load());
    settle();

    EXPECT_FALSE(stop_transfer_question().has_value());
}

// Closing the window while a GPS upload writes (once the question is answered Stop) stops the
// upload before its next byte: the compass keeps what it held, the port is closed once the
// upload has let go of it, and the window goes without waiting for the rest of the transfer.
TEST_F(Desk, ClosingDuringAGpsUploadStopsItBeforeItsNextByte) {
    connect_to();
    const auto held_before = model->image();
    // Held just before the first byte is written; nothing else is logged after the close.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    std::atomic<int> lines_after_release{0};
    on_log_line([&](const std::string& line) {
        if (held.load()) {
            ++lines_after_release;
            return;
        }
        if (line.find("GPS upload started: ") == std::string::npos) return;
        held = true;
        released.wait();
    });
    start_gps_upload();
    ui.wait_until([&] { return held.load(); }, 20000);
    ASSERT_TRUE(held.load());

    dialogs->clear();
    dialogs->ok_answers = {true};
    EXPECT_TRUE(ui.close_window());
    EXPECT_EQ(dialogs->boxes().size(), 1u);  // the question only
    const std::size_t frames_at_close = frames();
    release.set_value();
    destroy_window();

    EXPECT_EQ(frames(), frames_at_close) << "the upload wrote on after the window closed";
    EXPECT_EQ(model->image(), held_before);
    EXPECT_FALSE(any_port_open());
    EXPECT_EQ(dialogs->boxes().size(), 1u) << "a result was shown after the window closed";
    for (int i = 0; i < 20; ++i) {
        ui.process_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(dialogs->boxes().size(), 1u);
}

// A GPS transfer the window can leave: how a person starts it, and the line it logs just before
// its first write frame.
struct Transfer {
    const char* name;
    const char* started_line;
};
const Transfer TRANSFERS[] = {
    {"gps_upload", "GPS upload started: "},
    {"slot_write", "GPS slot write started: slot 03"},
};
void PrintTo(const Transfer& t, std::ostream* os) {
    *os << t.name;
}

class LeavingDuringATransfer : public GpsTest, public ::testing::WithParamInterface<Transfer> {
  protected:
    ~LeavingDuringATransfer() override { on_log_line({}); }
    void start() {
        if (std::string(GetParam().name) == "gps_upload") {
            start_gps_upload();
            return;
        }
        user_selects(2);
        type_editor("Shark Alley", "-34.6", "19.35");
        dialogs->ok_answers = {true};  // the memory-bank question
        ui.click("gpsWriteSlotButton");
    }
};

// Closing while the transfer is about to write asks first; Cancel keeps the window, the port and
// the transfer; Stop lets the window go, and the transfer writes nothing more: the compass keeps
// what it held.
TEST_P(LeavingDuringATransfer, AsksFirstAndStopsBeforeTheFirstWrite) {
    connect_to();
    poster->release_delayed();  // the connect's second readout
    settle();
    const auto held_before = model->image();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    const std::string started = GetParam().started_line;
    on_log_line([&, started](const std::string& line) {
        if (held.load() || line.find(started) == std::string::npos) return;
        held = true;
        released.wait();
    });
    start();
    ui.wait_until([&] { return held.load(); }, 20000);
    ASSERT_TRUE(held.load());

    const ShownBox question{"question", "Transfer running",
                            "A transfer to the compass is running. Stopping now leaves the "
                            "compass partly written. Stop anyway?"};
    dialogs->clear();
    dialogs->cancel_defaults.clear();
    dialogs->ok_answers = {false};
    EXPECT_FALSE(ui.close_window());
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{question});
    EXPECT_EQ(dialogs->cancel_defaults, std::vector<bool>{true});
    EXPECT_TRUE(any_port_open());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");

    dialogs->clear();
    dialogs->ok_answers = {true};
    EXPECT_TRUE(ui.close_window());
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{question});
    const std::size_t frames_at_close = frames();
    on_log_line({});
    release.set_value();
    destroy_window();

    EXPECT_EQ(frames(), frames_at_close) << "the transfer wrote on after the window closed";
    EXPECT_EQ(model->image(), held_before);
    EXPECT_FALSE(any_port_open());
    EXPECT_EQ(dialogs->boxes().size(), 1u) << "a result was shown after the window closed";
}

INSTANTIATE_TEST_SUITE_P(Transfers, LeavingDuringATransfer, ::testing::ValuesIn(TRANSFERS),
                         [](const ::testing::TestParamInfo<Transfer>& info) {
                             return std::string(info.param.name);
                         });

// Connect waits for the compass on a worker: the window is live, the controls that reach the
// compass are held, and the header changes only once the compass has answered.
TEST_F(Desk, ConnectWaitsForTheCompassWithoutHoldingTheWindow) {
    set_silent(true);
    ui.choose("portCombo", "SIM0");
    ui.click("connectButton");
    // Back on the UI thread at once: nothing answered yet, the controls are held.
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_FALSE(ui.enabled("connectButton"));
    EXPECT_FALSE(ui.enabled("saveAllButton"));
    EXPECT_FALSE(ui.enabled("gpsDownloadButton"));
    settle();
    EXPECT_EQ(ui.text("headerStatusLabel"), "No response from compass");
    EXPECT_TRUE(ui.enabled("connectButton"));
    EXPECT_TRUE(ui.enabled("gpsDownloadButton"));
}

// The GPS upload's presence check holds only the upload's own button: the other controls stay
// usable (what they start waits its turn), and the upload button is back once the upload ends.
TEST_F(Desk, TheUploadsPresenceCheckHoldsOnlyItsOwnButton) {
    connect_to();
    poster->release_delayed();  // the connect's second readout
    settle();
    const char* const usable[] = {
        "connectButton",     "disconnectButton",     "saveAllButton",
        "gpsDownloadButton", "gpsWriteSlotButton",   "forceUploadCheck",
        "startUpdateButton", "selectFirmwareButton", "refreshPortsButton"};
    start_gps_upload();
    // Back on the UI thread at once: the check has not been answered yet.
    EXPECT_TRUE(stop_transfer_question() == std::nullopt) << "no byte is being written yet";
    EXPECT_FALSE(ui.enabled("gpsUploadButton"));
    for (const char* name : usable) EXPECT_TRUE(ui.enabled(name)) << name;
    settle();
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file uploaded to compass");
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
    for (const char* name : usable) EXPECT_TRUE(ui.enabled(name)) << name;
}

// A slot write shows the busy cursor on the GPS page while it runs (nothing else moves there for
// seconds); the cursor is given back before its result boxes. The upload shows its progress bar
// instead.
TEST_F(Desk, ASlotWriteShowsTheBusyCursorOnTheGpsPage) {
    QWidget* page = ui.find("gpsPage");
    const auto busy = [page] {
        return page->testAttribute(Qt::WA_SetCursor) && page->cursor().shape() == Qt::BusyCursor;
    };
    connect_to();
    poster->release_delayed();  // the connect's second readout
    settle();
    EXPECT_FALSE(busy());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    on_log_line([&](const std::string& line) {
        if (held.load() || line.find("GPS slot write started: ") == std::string::npos) return;
        held = true;
        released.wait();
    });
    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    dialogs->clear();
    dialogs->ok_answers = {true};  // the memory-bank question
    ui.click("gpsWriteSlotButton");
    ui.wait_until([&] { return held.load(); }, 20000);
    ASSERT_TRUE(held.load());
    EXPECT_TRUE(busy());
    EXPECT_FALSE(ui.find("settingsPage")->testAttribute(Qt::WA_SetCursor));
    std::vector<bool> busy_at_box;
    dialogs->on_box = [&](const ShownBox&) { busy_at_box.push_back(busy()); };
    on_log_line({});
    release.set_value();
    settle();
    dialogs->on_box = nullptr;
    // The question, the write's box and the download that follows it.
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1], (ShownBox{"info", "Done", "GPS location 03 written"}));
    EXPECT_EQ(busy_at_box, (std::vector<bool>{false, false}));
    EXPECT_FALSE(busy());

    // The upload does not take the cursor.
    start_gps_upload();
    EXPECT_FALSE(busy());
    settle();
    EXPECT_FALSE(busy());
}

// Texts from before do not stand: a successful Connect clears "Compass not responding", and with
// a firmware file chosen the status does not ask for one.
TEST_F(Desk, ConnectClearsStaleTexts) {
    // A firmware file chosen, then without a port the GPS upload finds no compass.
    connect_to();
    const QString firmware = path_in_dir("update.vff");
    write_bytes(firmware, sim::build_firmware_file(sim::sample_firmware_image(2, 7, 2000)));
    dialogs->file_answers.push_back(firmware);
    ui.click("selectFirmwareButton");
    settle();
    ui.click("disconnectButton");
    ui.click("gpsUploadButton");
    ASSERT_EQ(ui.text("gpsStatusLabel"), "Compass not responding");
    connect_to();
    EXPECT_EQ(ui.text("gpsStatusLabel"), "");
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware file selected");
    ui.click("disconnectButton");
    firmware_page().forget_firmware();  // directly: no control takes the chosen file back
    connect_to();
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Connected – select a firmware file");
}

// Download, then "Save location to compass" without an edit: what is written is exactly what the
// list shows, never an editor left from the image before.
TEST_F(Desk, DownloadThenWriteSlotWritesWhatTheListShows) {
    sim::load_sample_gps(*model);
    connect_to();
    show_image(GpsImage{});  // an earlier, empty image
    user_selects(4);
    type_editor("Stale", "1", "1");  // an editor that is not what the compass holds
    ui.click("gpsDownloadButton");
    settle();
    const GpsImage held = compass_gps_area();
    // The editor shows the downloaded slot, not what was typed before.
    EXPECT_EQ(ui.text("gpsNameEdit").toStdString(), decode_gps_name(held, 4));
    dialogs->clear();
    dialogs->ok_answers = {true};
    const std::size_t before = model->counters().writes;
    ui.click("gpsWriteSlotButton");
    settle();
    EXPECT_EQ(model->counters().writes, before);  // the slot already held what the editor showed
    EXPECT_EQ(compass_gps_area(), held);
}

// Controls look like what they are: the Force upload box draws its tick, an empty progress bar is
// a dark bar, not a white entry, and the read-only slot field looks read-only.
TEST_F(Desk, ControlsLookLikeWhatTheyAre) {
    window->show();
    ui.select_tab("Update Firmware");
    settle();
    auto pixels_of = [](QWidget* widget, const QColor& colour) {
        const QImage image = widget->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
        return count;
    };
    auto* force = ui.find<QCheckBox>("forceUploadCheck");
    force->setChecked(false);
    const int white_unticked = pixels_of(force, QColor(colors::SELECTED_TEXT));
    force->setChecked(true);
    EXPECT_GT(pixels_of(force, QColor(colors::SELECTED_TEXT)), white_unticked + 5)
        << "no tick drawn";

    auto* bar = ui.find<QProgressBar>("firmwareUploadProgress");
    bar->setValue(0);
    const QImage empty = bar->grab().toImage();
    EXPECT_EQ(empty.pixelColor(empty.width() / 2, empty.height() / 2), QColor(colors::WINDOW));

    ui.select_tab("GPS Locations");
    settle();
    const QImage slot = ui.find("gpsSlotEdit")->grab().toImage();
    const QImage name = ui.find("gpsNameEdit")->grab().toImage();
    EXPECT_EQ(slot.pixelColor(slot.width() / 2, slot.height() / 2), QColor(colors::CARD));
    EXPECT_NE(name.pixelColor(name.width() / 2, name.height() / 2), QColor(colors::CARD));
}

}  // namespace
}  // namespace q47::test
