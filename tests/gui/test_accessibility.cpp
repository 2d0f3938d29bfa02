// Keyboard and screen readers: what the toolkit's accessibility interface tells of every control
// (name, kind, description, the label that names it), the Tab order through the header and each
// page, Enter and Space on buttons and choices, the slot list from the keyboard, and the focus ring
// on every control that takes the focus.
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
#include <functional>
#include <set>
#include <vector>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/tooltip.h"
#include "gps_fixture.h"

namespace q47::test {
namespace {

// The text a key types, as the keyboard sends it with the key: the slot list searches its rows
// for the text of a key it does not handle itself.
QString typed_text(int key) {
    switch (key) {
        case Qt::Key_Space:
            return QStringLiteral(" ");
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QStringLiteral("\r");
        default:
            return {};
    }
}

void send_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool held = false) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, typed_text(key), held);
    QCoreApplication::sendEvent(widget, &press);
    if (held) return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, typed_text(key));
    QCoreApplication::sendEvent(widget, &release);
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// How a failure names a control: its kind and its accessible name.
QString describe(QWidget* widget) {
    if (!widget) return QStringLiteral("(none)");
    return QString::fromLatin1(widget->metaObject()->className()) + " \"" +
           accessible(widget)->text(QAccessible::Name) + '"';
}

std::vector<QString> describe(const std::vector<QWidget*>& widgets) {
    std::vector<QString> out;
    for (QWidget* widget : widgets) out.push_back(describe(widget));
    return out;
}

class Accessibility : public GpsTest {
  protected:
    Accessibility() {
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }

    QWidget* focused() const { return QApplication::focusWidget(); }

    // Tab or Shift+Tab from the focused control, as the keyboard sends it.
    void tab(bool back = false) {
        send_key(focused(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                 back ? Qt::ShiftModifier : Qt::NoModifier);
    }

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

    QString tooltip_text(QWidget* control) const {
        for (const ToolTip* tip : app->tooltips)
            if (tip->widget() == control) return tip->text();
        return {};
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
                                             s.startup_text_entry,
                                             s.settings_file_save_button,
                                             s.settings_file_open_button};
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

TEST_F(Accessibility, EveryControlHasItsNameRoleDescriptionAndLabel) {
    const auto& h = app->header;
    const auto& s = app->settings;
    const auto& g = app->gps;
    const auto& f = app->firmware;
    using A = QAccessible;
    struct Row {
        QWidget* control;
        QString name;
        QAccessible::Role role;
        QString label = {};  // the text of the label that names it, where one sits beside it
    };
    const std::vector<Row> rows{
        {h.port_combo, "Serial port", A::ComboBox, "Serial port:"},
        {h.connect_button, "Connect", A::PushButton},
        {h.disconnect_button, "Disconnect", A::PushButton},
        {h.write_all_button, "Save all", A::PushButton},
        {h.refresh_ports_button, "Refresh serial port list", A::PushButton},
        {h.connection_dot, "Connection indicator", A::Indicator},
        {h.logo_label, "Q47 DPV", A::StaticText},
        {h.hero_label, "A diver above the bow of a shipwreck", A::Graphic},
        {app->notebook->tabBar(), "Compass Settings", A::PageTabList},
        {radio(s.color_radios, "Color 1"), "Screen color 1", A::RadioButton},
        {radio(s.color_radios, "Color 2"), "Screen color 2", A::RadioButton},
        {radio(s.color_radios, "Color 3"), "Screen color 3", A::RadioButton},
        {radio(s.color_radios, "Color 4"), "Screen color 4", A::RadioButton},
        {radio(s.color_radios, "Color 5"), "Screen color 5", A::RadioButton},
        {s.brightness_combo, "Brightness", A::ComboBox},
        {radio(s.rotation_radios, "Normal"), "No", A::RadioButton},
        {radio(s.rotation_radios, "Rotated"), "Yes", A::RadioButton},
        {s.switch_buttons_check, "Switch buttons", A::CheckBox},
        {radio(s.units_radios, "Imperial"), "Imperial (feet)", A::RadioButton},
        {radio(s.units_radios, "Metric"), "Metric (meters)", A::RadioButton},
        {s.orientation_combo, "Compass orientation", A::ComboBox},
        {radio(s.water_type_radios, "Fresh"), "Fresh", A::RadioButton},
        {radio(s.water_type_radios, "Salt"), "Salt", A::RadioButton},
        {s.magnetic_declination_entry, "Magnetic declination", A::EditableText,
         "Magnetic declination"},
        {radio(s.screen_layout_radios, "Original"), "Original", A::RadioButton},
        {radio(s.screen_layout_radios, "Efficient"), "Efficient", A::RadioButton},
        {radio(s.north_indicator_radios, "Letters"), "Letters", A::RadioButton},
        {radio(s.north_indicator_radios, "Dots"), "Dots", A::RadioButton},
        {s.startup_text_entry, "Start screen text", A::EditableText},
        {s.settings_file_save_button, "Save settings to file", A::PushButton},
        {s.settings_file_open_button, "Open settings file", A::PushButton},
        {g.gps_download_button, "Download all locations from compass", A::PushButton},
        {g.gps_upload_file_button, "Upload GPS file to compass", A::PushButton},
        {g.gps_save_button, "Save GPS file", A::PushButton},
        {g.gps_open_button, "Open GPS file", A::PushButton},
        {g.gps_upload_progress, "GPS upload progress", A::ProgressBar},
        {g.gps_listbox, "GPS locations", A::List},
        {g.gps_slot_entry, "Slot", A::EditableText, "Slot:"},
        {g.gps_name_entry, "Name", A::EditableText, "Name:"},
        {g.gps_lat_entry, "Latitude", A::EditableText, "Latitude:"},
        {g.gps_lon_entry, "Longitude", A::EditableText, "Longitude:"},
        {g.gps_show_map_button, "Show location on map", A::PushButton},
        {g.gps_write_button, "Save location to compass", A::PushButton},
        {f.select_firmware_button, "Select firmware file", A::PushButton},
        {f.start_update_button, "Start firmware update", A::PushButton},
        {f.upload_progress, "Firmware upload progress", A::ProgressBar},
        {f.verify_progress, "Firmware verify progress", A::ProgressBar},
        {f.force_upload_check, "Force upload", A::CheckBox},
        {f.force_mode_combo, "Force upload mode", A::ComboBox, "Force upload mode:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        ASSERT_NE(row.control, nullptr);
        QAccessibleInterface* iface = accessible(row.control);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), row.name);
        EXPECT_EQ(iface->role(), row.role);
        // The tooltip's help, where there is one; the start text's limit, shown beside it.
        const QString description = row.control == s.startup_text_entry
                                        ? QStringLiteral("(max 20 characters)")
                                        : tooltip_text(row.control);
        EXPECT_EQ(iface->text(QAccessible::Description), description);
        QStringList labels;
        for (const auto& [label, relation] : iface->relations(QAccessible::Label))
            if (qobject_cast<QLabel*>(label->object())) labels << label->text(QAccessible::Name);
        EXPECT_EQ(labels, row.label.isEmpty() ? QStringList{} : QStringList{row.label});
    }
    // Every tooltip's text is some control's description.
    EXPECT_EQ(app->tooltips.size(), 16u);
    for (const ToolTip* tip : app->tooltips)
        EXPECT_EQ(accessible(tip->widget())->text(QAccessible::Description), tip->text());
}

TEST_F(Accessibility, TheConnectionIndicatorSaysWhetherAPortIsConnected) {
    QAccessibleInterface* dot = accessible(app->header.connection_dot);
    EXPECT_EQ(dot->text(QAccessible::Value), "Not connected");
    connect_to("SIM0");
    EXPECT_EQ(dot->text(QAccessible::Value), "Connected");
    app->disconnect_port();
    EXPECT_EQ(dot->text(QAccessible::Value), "Not connected");
}

TEST_F(Accessibility, AChoiceBoxGivesTheTextItShowsAsItsValue) {
    struct Case {
        VarComboBox* box;
        StringVar* var;
        QString value;
    };
    const std::vector<Case> cases{
        {app->settings.brightness_combo, app->settings.brightness_var, "N/A"},
        {app->settings.brightness_combo, app->settings.brightness_var, "80%"},
        {app->header.port_combo, app->header.port_var, "SIM1"},
        // A port no longer listed stays shown, outside the choices.
        {app->header.port_combo, app->header.port_var, "COM7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        c.var->set(c.value);
        QAccessibleInterface* iface = accessible(c.box);
        EXPECT_EQ(iface->text(QAccessible::Value), c.value);
        EXPECT_TRUE(iface->state().expandable);
        EXPECT_FALSE(iface->state().expanded);
    }
}

TEST_F(Accessibility, TabWalksTheHeaderThenTheShownPageInReadingOrderAndBack) {
    enable_all();
    const std::vector<QWidget*> header = header_controls();
    const auto pages = page_controls();

    // Nothing else takes the focus: no label, swatch, frame, progress bar or picture.
    std::set<QWidget*> expected(header.begin(), header.end());
    for (const auto& page : pages) expected.insert(page.begin(), page.end());
    // (The notebook hands its focus on to its tab bar; the tab bar's scroll buttons and the choice
    // boxes' drop-down lists are parts of those controls.)
    std::set<QWidget*> takes_focus;
    for (QWidget* widget : window->findChildren<QWidget*>())
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() &&
            widget->window() == window.get() &&
            !((widget->parentWidget()->focusPolicy() & Qt::TabFocus) &&
              !widget->parentWidget()->focusProxy()))
            takes_focus.insert(widget);
    EXPECT_EQ(describe({takes_focus.begin(), takes_focus.end()}),
              describe({expected.begin(), expected.end()}));

    for (std::size_t page = 0; page < pages.size(); ++page) {
        SCOPED_TRACE(app->notebook->tabText(static_cast<int>(page)).toStdString());
        app->notebook->setCurrentIndex(static_cast<int>(page));
        focus(app->header.port_combo);
        std::vector<QWidget*> order = header;
        order.insert(order.end(), pages[page].begin(), pages[page].end());
        std::vector<QWidget*> walked{focused()};
        for (std::size_t step = 1; step < order.size(); ++step) {
            tab();
            walked.push_back(focused());
        }
        EXPECT_EQ(describe(walked), describe(order));
        // The last control leads back to the first, and Shift+Tab goes the other way.
        tab();
        EXPECT_EQ(focused(), app->header.port_combo) << describe(focused()).toStdString();
        tab(true);
        EXPECT_EQ(focused(), order.back()) << describe(focused()).toStdString();
    }
}

TEST_F(Accessibility, EnterReturnAndSpacePressTheFocusedButton) {
    const ShownBox open_dialog{"open", "Open GPS location file", ""};
    const ShownBox not_connected{"warning", "Warning", "Connect to the compass first"};
    struct Case {
        QPushButton* button;
        int key;
        Qt::KeyboardModifiers modifiers;
        ShownBox shown;
    };
    const std::vector<Case> cases{
        {app->gps.gps_open_button, Qt::Key_Return, Qt::NoModifier, open_dialog},
        {app->gps.gps_open_button, Qt::Key_Enter, Qt::KeypadModifier, open_dialog},
        {app->gps.gps_open_button, Qt::Key_Space, Qt::NoModifier, open_dialog},
        {app->firmware.start_update_button, Qt::Key_Return, Qt::NoModifier, not_connected},
        {app->firmware.start_update_button, Qt::Key_Enter, Qt::KeypadModifier, not_connected},
        {app->firmware.start_update_button, Qt::Key_Space, Qt::NoModifier, not_connected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString() + " key " + std::to_string(c.key));
        dialogs->clear();
        focus(c.button);
        send_key(c.button, c.key, c.modifiers);
        EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{c.shown});
    }

    // A held Enter presses once: the repeats the keyboard sends while it is held do nothing.
    dialogs->clear();
    focus(app->gps.gps_open_button);
    send_key(app->gps.gps_open_button, Qt::Key_Return);
    for (int repeat = 0; repeat < 3; ++repeat)
        send_key(app->gps.gps_open_button, Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{open_dialog});
}

TEST_F(Accessibility, SpaceSelectsTheFocusedChoiceAndAScreenReaderSeesItChecked) {
    const auto& s = app->settings;
    struct Case {
        QAbstractButton* control;
        QAccessible::Role role;
        std::function<QString()> value;
        QString expected;
    };
    const std::vector<Case> cases{
        {radio(s.color_radios, "Color 3"), QAccessible::RadioButton,
         [&] { return s.color_choice_var->get() + " / " + s.screen_color_var->get(); },
         "Color 3 / Color 3"},
        {radio(s.water_type_radios, "Salt"), QAccessible::RadioButton,
         [&] { return s.water_type_var->get(); }, "Salt"},
        {radio(s.units_radios, "Imperial"), QAccessible::RadioButton,
         [&] { return s.units_var->get(); }, "Imperial"},
        {s.switch_buttons_check, QAccessible::CheckBox, [&] { return s.switch_buttons_var->get(); },
         "Yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        QAccessibleInterface* iface = accessible(c.control);
        EXPECT_FALSE(iface->state().checked);
        focus(c.control);
        send_key(c.control, Qt::Key_Space);
        EXPECT_EQ(c.value(), c.expected);
        EXPECT_TRUE(c.control->isChecked());
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_TRUE(iface->state().checked);
    }
    // Space on the selected radio button leaves it selected, as a click does.
    send_key(radio(s.units_radios, "Imperial"), Qt::Key_Space);
    EXPECT_EQ(s.units_var->get(), "Imperial");
    EXPECT_TRUE(accessible(radio(s.units_radios, "Imperial"))->state().checked);
    EXPECT_FALSE(accessible(radio(s.units_radios, "Metric"))->state().checked);
}

TEST_F(Accessibility, KeyboardAloneSelectsASlotWithTheArrowsAndShowsItOnTheMap) {
    show_image(sample_image());
    focus(app->notebook->tabBar());
    send_key(focused(), Qt::Key_Right);
    ASSERT_TRUE(app->notebook->currentWidget()->isAncestorOf(app->gps_tab));
    for (int step = 0; step < 5; ++step) tab();  // the four actions, then the list
    ASSERT_EQ(focused(), app->gps.gps_listbox) << describe(focused()).toStdString();
    EXPECT_EQ(app->gps_list_selected_row(), -1);  // the focus alone selects nothing

    // Space selects the row that the focus marks, the arrows move the selection, and the editor
    // follows every move.
    struct Step {
        int key;
        QStringList editor;
    };
    const std::vector<Step> steps{
        {Qt::Key_Space, {"01", "Blue Hole Dahab", "28.572200", "34.537200"}},
        {Qt::Key_Down, {"02", "SS Thistlegorm", "27.813600", "33.921100"}},
        {Qt::Key_Down, {"03", "Great Blue Hole", "17.315600", "-87.534700"}},
        {Qt::Key_Up, {"02", "SS Thistlegorm", "27.813600", "33.921100"}},
        {Qt::Key_End, {"20", "Poor Knights", "-35.466700", "174.733300"}},
    };
    for (const Step& step : steps) {
        send_key(app->gps.gps_listbox, step.key);
        EXPECT_EQ(editor(), step.editor);
        EXPECT_EQ(app->selected_gps_index, step.editor[0].toInt() - 1);
        EXPECT_EQ(app->gps_list_selected_row(), step.editor[0].toInt() - 1);
    }

    // On through the editor: slot, name, latitude, then the map button beside the latitude.
    for (QWidget* next : {static_cast<QWidget*>(app->gps.gps_slot_entry),
                          static_cast<QWidget*>(app->gps.gps_name_entry),
                          static_cast<QWidget*>(app->gps.gps_lat_entry),
                          static_cast<QWidget*>(app->gps.gps_show_map_button)}) {
        tab();
        ASSERT_EQ(focused(), next) << describe(focused()).toStdString();
    }
    send_key(focused(), Qt::Key_Return);
    ASSERT_EQ(dialogs->opened_urls.size(), 1u);
    EXPECT_TRUE(dialogs->opened_urls[0].endsWith("q=-35.466700,174.733300"))
        << dialogs->opened_urls[0].toStdString();
}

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
