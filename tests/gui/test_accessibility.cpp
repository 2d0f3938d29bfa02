// Keyboard and screen readers: the focus ring on every control that takes the focus.
#include <QAccessible>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <set>
#include <vector>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "gps_fixture.h"

namespace q47::test {
namespace {

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// How a failure names a control: its kind and its accessible name.
QString describe(QWidget* widget) {
    if (!widget) return QStringLiteral("(none)");
    return QString::fromLatin1(widget->metaObject()->className()) + " \"" +
           accessible(widget)->text(QAccessible::Name) + '"';
}

class Accessibility : public GpsTest {
  protected:
    Accessibility() {
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }

    QWidget* focused() const { return QApplication::focusWidget(); }

    void focus(QWidget* control) {
        show_page_of(control);
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(focused(), control) << describe(control).toStdString();
    }

    void show_page_of(QWidget* control) {
        for (int page = 0; page < app->notebook->count(); ++page)
            if (app->notebook->widget(page)->isAncestorOf(control))
                app->notebook->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }

    QRadioButton* radio(const RadioGroup* group, const QString& value) const {
        return group->button_for(value);
    }

    // The controls that Tab reaches: the header's, then the tab bar, and each page's.
    std::vector<QWidget*> header_controls() const {
        const auto& h = app->header;
        return {h.port_combo,       h.connect_button,       h.disconnect_button,
                h.write_all_button, h.refresh_ports_button, app->notebook->tabBar()};
    }
    std::vector<std::vector<QWidget*>> page_controls() const {
        const auto& s = app->settings;
        const auto& g = app->gps;
        const auto& f = app->firmware;
        const std::vector<QWidget*> settings{radio(s.color_radios, "Color 1"),
                                             radio(s.color_radios, "Color 2"),
                                             radio(s.color_radios, "Color 3"),
                                             radio(s.color_radios, "Color 4"),
                                             radio(s.color_radios, "Color 5"),
                                             s.brightness_combo,
                                             radio(s.rotation_radios, "Normal"),
                                             radio(s.rotation_radios, "Rotated"),
                                             s.switch_buttons_check,
                                             radio(s.units_radios, "Imperial"),
                                             radio(s.units_radios, "Metric"),
                                             s.orientation_combo,
                                             radio(s.water_type_radios, "Fresh"),
                                             radio(s.water_type_radios, "Salt"),
                                             s.magnetic_declination_entry,
                                             radio(s.screen_layout_radios, "Original"),
                                             radio(s.screen_layout_radios, "Efficient"),
                                             radio(s.north_indicator_radios, "Letters"),
                                             radio(s.north_indicator_radios, "Dots"),
                                             s.startup_text_entry};
        return {settings,
                {g.gps_download_button, g.gps_upload_file_button, g.gps_save_button,
                 g.gps_open_button, g.gps_listbox, g.gps_slot_entry, g.gps_name_entry,
                 g.gps_lat_entry, g.gps_show_map_button, g.gps_lon_entry, g.gps_write_button},
                {f.select_firmware_button, f.start_update_button, f.force_upload_check,
                 f.force_mode_combo}};
    }

    // The two controls that are disabled at start, enabled so that Tab and the focus reach them.
    void enable_all() {
        app->firmware.select_firmware_button->setEnabled(true);
        app->firmware.force_mode_combo->setEnabled(true);
    }
};

TEST_F(Accessibility, EveryControlThatTakesTheFocusShowsARingInTheFocusColour) {
    enable_all();
    std::vector<QWidget*> controls = header_controls();
    for (const auto& page : page_controls())
        controls.insert(controls.end(), page.begin(), page.end());
    const QString sheet = window->styleSheet();
    for (QWidget* control : controls) {
        SCOPED_TRACE(describe(control).toStdString());
        // The selected tab is blue already; its ring is white.
        const QColor ring(control == app->notebook->tabBar() ? "#ffffff" : "#2b9cff");
        auto ring_pixels = [&] {
            const QImage image = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == ring.rgb()) ++count;
            return count;
        };
        QWidget* elsewhere = control == app->header.port_combo
                                 ? static_cast<QWidget*>(app->header.connect_button)
                                 : app->header.port_combo;
        focus(control);
        const int focused_pixels = ring_pixels();
        elsewhere->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const int unfocused_pixels = ring_pixels();
        // More than a stray pixel or two: a 2 px ring round a radio button's small indicator is
        // some 36 pixels, round a button some 400.
        EXPECT_GE(focused_pixels - unfocused_pixels, 24) << focused_pixels;

        // The ring is a rule of the window's style sheet, or of the control's own sheet, for the
        // control's kind.
        bool has_rule = false;
        for (const QMetaObject* kind = control->metaObject(); kind && !has_rule;
             kind = kind->superClass()) {
            const QRegularExpression rule(
                QStringLiteral("(^|[\\s,}])%1(::[\\w-]+)?(:[\\w!]+)*:focus")
                    .arg(QLatin1String(kind->className())));
            has_rule = rule.match(sheet).hasMatch() || rule.match(control->styleSheet()).hasMatch();
        }
        EXPECT_TRUE(has_rule);
    }
}

}  // namespace
}  // namespace q47::test
