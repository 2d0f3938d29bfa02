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
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "app/bound_widgets.h"
#include "app/connect_first.h"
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
        ui.process_events();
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
        ui.process_events();
        ASSERT_EQ(focused(), control) << describe(control).toStdString();
    }

    void show_page_of(QWidget* control) {
        for (int page = 0; page < ui.find<QTabWidget>("tabs")->count(); ++page)
            if (ui.find<QTabWidget>("tabs")->widget(page)->isAncestorOf(control))
                ui.select_tab(ui.tab_titles().value(page));
        ui.process_events();
    }

    QString tooltip_text(QWidget* control) const {
        for (const ToolTip* tip : tooltips())
            if (tip->widget() == control) return tip->text();
        return {};
    }

    // The controls that Tab reaches: the header's, then the tab bar, and each page's.
    std::vector<QWidget*> header_controls() const {
        return {ui.find("portCombo"),          ui.find("connectButton"),
                ui.find("disconnectButton"),   ui.find("saveAllButton"),
                ui.find("refreshPortsButton"), ui.find<QTabWidget>("tabs")->tabBar()};
    }
    std::vector<std::vector<QWidget*>> page_controls() const {
        // Each radio group is one stop: its selected button (Metric at start), else its first.
        const std::vector<QWidget*> settings{ui.find(radio_name("color", "Color 1")),
                                             ui.find("brightnessCombo"),
                                             ui.find(radio_name("rotation", "Normal")),
                                             ui.find("switchButtonsCheck"),
                                             ui.find(radio_name("units", "Metric")),
                                             ui.find("orientationCombo"),
                                             ui.find(radio_name("water_type", "Fresh")),
                                             ui.find("declinationEdit"),
                                             ui.find(radio_name("screen_layout", "Original")),
                                             ui.find(radio_name("north_indicator", "Letters")),
                                             ui.find("startupTextEdit"),
                                             ui.find("saveSettingsFileButton"),
                                             ui.find("openSettingsFileButton"),
                                             ui.find("backupsButton")};
        return {
            settings,
            {ui.find("gpsDownloadButton"), ui.find("gpsUploadButton"), ui.find("gpsSaveFileButton"),
             ui.find("gpsOpenFileButton"), ui.find("gpsList"),
             ui.find("gpsNameEdit"), ui.find("gpsLatitudeEdit"), ui.find("gpsShowMapButton"),
             ui.find("gpsLongitudeEdit"), ui.find("gpsWriteSlotButton")},
            {ui.find("selectFirmwareButton"), ui.find("startUpdateButton"),
             ui.find("forceUploadCheck"), ui.find("forceModeCombo")}};
    }

    // The settings page's radio groups, each in the order the arrow keys walk it.
    std::vector<std::vector<QAbstractButton*>> radio_groups() const {
        const auto radio = [this](const char* setting, const char* value) {
            return ui.find<QAbstractButton>(radio_name(setting, value));
        };
        return {{radio("color", "Color 1"), radio("color", "Color 2"), radio("color", "Color 3"),
                 radio("color", "Color 4"), radio("color", "Color 5")},
                {radio("rotation", "Normal"), radio("rotation", "Rotated")},
                {radio("units", "Imperial"), radio("units", "Metric")},
                {radio("water_type", "Fresh"), radio("water_type", "Salt")},
                {radio("screen_layout", "Original"), radio("screen_layout", "Efficient")},
                {radio("north_indicator", "Letters"), radio("north_indicator", "Dots")}};
    }

    // The two controls that are disabled at start, enabled so that Tab and the focus reach them.
    void enable_all() {
        ui.find("selectFirmwareButton")->setEnabled(true);
        ui.find("forceModeCombo")->setEnabled(true);
    }
};

TEST_F(Accessibility, EveryControlHasItsNameRoleDescriptionAndLabel) {
    using A = QAccessible;
    struct Row {
        QWidget* control;
        QString name;
        QAccessible::Role role;
        QString label = {};  // the text of the label that names it, where one sits beside it
    };
    const std::vector<Row> rows{
        {ui.find("portCombo"), "Serial port", A::ComboBox, "Serial port:"},
        {ui.find("connectButton"), "Connect", A::PushButton},
        {ui.find("disconnectButton"), "Disconnect", A::PushButton},
        {ui.find("saveAllButton"), "Save all", A::PushButton},
        {ui.find("refreshPortsButton"), "Refresh serial port list", A::PushButton},
        {ui.find("connectionIndicator"), "Connection indicator", A::Indicator},
        {ui.find("logoLabel"), "Q47 DPV", A::StaticText},
        {ui.find("heroLabel"), "A diver above the bow of a shipwreck", A::Graphic},
        {ui.find<QTabWidget>("tabs")->tabBar(), "Compass Settings", A::PageTabList},
        {ui.find(radio_name("color", "Color 1")), "Screen color 1", A::RadioButton},
        {ui.find(radio_name("color", "Color 2")), "Screen color 2", A::RadioButton},
        {ui.find(radio_name("color", "Color 3")), "Screen color 3", A::RadioButton},
        {ui.find(radio_name("color", "Color 4")), "Screen color 4", A::RadioButton},
        {ui.find(radio_name("color", "Color 5")), "Screen color 5", A::RadioButton},
        {ui.find("brightnessCombo"), "Brightness", A::ComboBox},
        {ui.find(radio_name("rotation", "Normal")), "No", A::RadioButton},
        {ui.find(radio_name("rotation", "Rotated")), "Yes", A::RadioButton},
        {ui.find("switchButtonsCheck"), "Switch buttons", A::CheckBox},
        {ui.find(radio_name("units", "Imperial")), "Imperial (feet)", A::RadioButton},
        {ui.find(radio_name("units", "Metric")), "Metric (meters)", A::RadioButton},
        {ui.find("orientationCombo"), "Compass orientation", A::ComboBox},
        {ui.find(radio_name("water_type", "Fresh")), "Fresh", A::RadioButton},
        {ui.find(radio_name("water_type", "Salt")), "Salt", A::RadioButton},
        {ui.find("declinationEdit"), "Magnetic declination", A::EditableText,
         "Magnetic declination"},
        {ui.find(radio_name("screen_layout", "Original")), "Original", A::RadioButton},
        {ui.find(radio_name("screen_layout", "Efficient")), "Efficient", A::RadioButton},
        {ui.find(radio_name("north_indicator", "Letters")), "Letters", A::RadioButton},
        {ui.find(radio_name("north_indicator", "Dots")), "Dots", A::RadioButton},
        {ui.find("startupTextEdit"), "Start screen text", A::EditableText},
        {ui.find("saveSettingsFileButton"), "Save settings to file", A::PushButton},
        {ui.find("openSettingsFileButton"), "Open settings file", A::PushButton},
        {ui.find("gpsDownloadButton"), "Download all locations from compass", A::PushButton},
        {ui.find("gpsUploadButton"), "Upload GPS file to compass", A::PushButton},
        {ui.find("gpsSaveFileButton"), "Save GPS file", A::PushButton},
        {ui.find("gpsOpenFileButton"), "Open GPS file", A::PushButton},
        {ui.find("gpsUploadProgress"), "GPS upload progress", A::ProgressBar},
        {ui.find("gpsList"), "GPS locations", A::List},
        {ui.find("gpsSlotEdit"), "Slot", A::EditableText, "Slot:"},
        {ui.find("gpsNameEdit"), "Name", A::EditableText, "Name:"},
        {ui.find("gpsLatitudeEdit"), "Latitude", A::EditableText, "Latitude:"},
        {ui.find("gpsLongitudeEdit"), "Longitude", A::EditableText, "Longitude:"},
        {ui.find("gpsShowMapButton"), "Show location on map", A::PushButton},
        {ui.find("gpsWriteSlotButton"), "Save location to compass", A::PushButton},
        {ui.find("selectFirmwareButton"), "Select firmware file", A::PushButton},
        {ui.find("startUpdateButton"), "Start firmware update", A::PushButton},
        {ui.find("firmwareUploadProgress"), "Firmware upload progress", A::ProgressBar},
        {ui.find("firmwareVerifyProgress"), "Firmware verify progress", A::ProgressBar},
        {ui.find("forceUploadCheck"), "Force upload", A::CheckBox},
        {ui.find("forceModeCombo"), "Force upload mode", A::ComboBox, "Force upload mode:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        ASSERT_NE(row.control, nullptr);
        QAccessibleInterface* iface = accessible(row.control);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), row.name);
        EXPECT_EQ(iface->role(), row.role);
        // The tooltip's help, where there is one; the start text's limit, shown beside it.
        const QString description = row.control == ui.find("startupTextEdit")
                                        ? QStringLiteral("(max 20 characters)")
                                        : tooltip_text(row.control);
        EXPECT_EQ(iface->text(QAccessible::Description), description);
        QStringList labels;
        for (const auto& [label, relation] : iface->relations(QAccessible::Label))
            if (qobject_cast<QLabel*>(label->object())) labels << label->text(QAccessible::Name);
        EXPECT_EQ(labels, row.label.isEmpty() ? QStringList{} : QStringList{row.label});
    }
    // Every tooltip's text is some control's description.
    EXPECT_EQ(tooltips().size(), 16u);
    for (const ToolTip* tip : tooltips())
        EXPECT_EQ(accessible(tip->widget())->text(QAccessible::Description), tip->text());
}

TEST_F(Accessibility, TheConnectionIndicatorSaysWhetherAPortIsConnected) {
    QAccessibleInterface* dot = accessible(ui.find("connectionIndicator"));
    EXPECT_EQ(dot->text(QAccessible::Value), "Not connected");
    connect_to("SIM0");
    EXPECT_EQ(dot->text(QAccessible::Value), "Connected");
    ui.click("disconnectButton");
    EXPECT_EQ(dot->text(QAccessible::Value), "Not connected");
}

TEST_F(Accessibility, AChoiceBoxGivesTheTextItShowsAsItsValue) {
    struct Case {
        QString box;
        QString value;
    };
    const std::vector<Case> cases{
        {"brightnessCombo", "N/A"},
        {"brightnessCombo", "80%"},
        {"portCombo", "SIM1"},
        // A port no longer listed stays shown, outside the choices (given directly).
        {"portCombo", "COM7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        if (c.value == "COM7")
            choose_unlisted_port(c.value);
        else
            ui.choose(c.box, c.value);
        QAccessibleInterface* iface = accessible(ui.find(c.box));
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
    // (The tab widget hands its focus on to its tab bar; the tab bar's scroll buttons and the
    // choice boxes' drop-down lists are parts of those controls.)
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
        SCOPED_TRACE(ui.find<QTabWidget>("tabs")->tabText(static_cast<int>(page)).toStdString());
        ui.select_tab(ui.tab_titles().value(static_cast<int>(page)));
        focus(ui.find("portCombo"));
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
        EXPECT_EQ(focused(), ui.find("portCombo")) << describe(focused()).toStdString();
        tab(true);
        EXPECT_EQ(focused(), order.back()) << describe(focused()).toStdString();
    }
}

// Each radio group is one Tab stop: Tab enters it at its selected button (at its first while none
// is selected) and leaves it at once; the arrow keys move inside it, selecting as they go once a
// button is selected, and stop at its ends. Every button is reached so.
TEST_F(Accessibility, EachRadioGroupIsOneTabStopAndTheArrowsMoveInsideIt) {
    for (const auto& group : radio_groups()) {
        SCOPED_TRACE(describe(group.front()).toStdString());
        const auto index_of = [&group](QWidget* widget) {
            return std::find(group.begin(), group.end(), widget) - group.begin();
        };
        // From the control before the group, Tab lands on its stop and the next Tab leaves it.
        QAbstractButton* stop = group.front();
        for (QAbstractButton* button : group)
            if (button->isChecked()) stop = button;
        focus(stop);
        tab(true);
        QWidget* before = focused();
        ASSERT_EQ(index_of(before), static_cast<std::ptrdiff_t>(group.size()));
        tab();
        EXPECT_EQ(focused(), stop);
        tab();
        EXPECT_EQ(index_of(focused()), static_cast<std::ptrdiff_t>(group.size()))
            << describe(focused()).toStdString();

        // The arrows: from the first button to the last and back, each one focused on the way.
        focus(group.front());
        if (!group.front()->isChecked()) send_key(group.front(), Qt::Key_Space);
        ASSERT_TRUE(group.front()->isChecked());
        for (std::size_t i = 1; i < group.size(); ++i) {
            send_key(focused(), i % 2 ? Qt::Key_Down : Qt::Key_Right);
            EXPECT_EQ(focused(), group[i]) << describe(focused()).toStdString();
            EXPECT_TRUE(group[i]->isChecked());
            EXPECT_TRUE(accessible(group[i])->state().checked);
            for (std::size_t j = 0; j < group.size(); ++j) {
                if (j != i) {
                    EXPECT_FALSE(group[j]->isChecked()) << j;
                }
            }
        }
        // At the end the arrow goes nowhere; the selected button is now the group's Tab stop.
        send_key(focused(), Qt::Key_Down);
        EXPECT_EQ(focused(), group.back());
        tab();
        tab(true);
        EXPECT_EQ(focused(), group.back()) << describe(focused()).toStdString();
        for (std::size_t i = group.size() - 1; i > 0; --i) {
            send_key(focused(), i % 2 ? Qt::Key_Up : Qt::Key_Left);
            EXPECT_EQ(focused(), group[i - 1]) << describe(focused()).toStdString();
            EXPECT_TRUE(group[i - 1]->isChecked());
        }
        send_key(focused(), Qt::Key_Up);
        EXPECT_EQ(focused(), group.front());
        EXPECT_TRUE(group.front()->isChecked());
    }
    // The arrows change the setting as a click does.
    EXPECT_EQ(shown_setting("units"), "Imperial");
}

TEST_F(Accessibility, EnterReturnAndSpacePressTheFocusedButton) {
    const ShownBox open_dialog{"open", "Open GPS location file", ""};
    const ShownBox not_connected{"warning", "Warning", CONNECT_FIRST_TEXT};
    struct Case {
        QPushButton* button;
        int key;
        Qt::KeyboardModifiers modifiers;
        ShownBox shown;
    };
    const std::vector<Case> cases{
        {ui.find<QPushButton>("gpsOpenFileButton"), Qt::Key_Return, Qt::NoModifier, open_dialog},
        {ui.find<QPushButton>("gpsOpenFileButton"), Qt::Key_Enter, Qt::KeypadModifier, open_dialog},
        {ui.find<QPushButton>("gpsOpenFileButton"), Qt::Key_Space, Qt::NoModifier, open_dialog},
        {ui.find<QPushButton>("startUpdateButton"), Qt::Key_Return, Qt::NoModifier, not_connected},
        {ui.find<QPushButton>("startUpdateButton"), Qt::Key_Enter, Qt::KeypadModifier,
         not_connected},
        {ui.find<QPushButton>("startUpdateButton"), Qt::Key_Space, Qt::NoModifier, not_connected},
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
    focus(ui.find("gpsOpenFileButton"));
    send_key(ui.find("gpsOpenFileButton"), Qt::Key_Return);
    for (int repeat = 0; repeat < 3; ++repeat)
        send_key(ui.find("gpsOpenFileButton"), Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{open_dialog});
}

TEST_F(Accessibility, SpaceSelectsTheFocusedChoiceAndAScreenReaderSeesItChecked) {
    // (The colour setting behind the chosen colour and the "Switch buttons" value are not shown:
    // they are read directly.)
    struct Case {
        QAbstractButton* control;
        QAccessible::Role role;
        std::function<QString()> value;
        QString expected;
    };
    const std::vector<Case> cases{
        {ui.find<QAbstractButton>(radio_name("color", "Color 3")), QAccessible::RadioButton,
         [&] { return shown_setting("color") + " / " + setting_value("color"); },
         "Color 3 / Color 3"},
        {ui.find<QAbstractButton>(radio_name("water_type", "Salt")), QAccessible::RadioButton,
         [&] { return shown_setting("water_type"); }, "Salt"},
        {ui.find<QAbstractButton>(radio_name("units", "Imperial")), QAccessible::RadioButton,
         [&] { return shown_setting("units"); }, "Imperial"},
        {ui.find<QAbstractButton>("switchButtonsCheck"), QAccessible::CheckBox,
         [&] { return setting_value("switch_buttons"); }, "Yes"},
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
    send_key(ui.find(radio_name("units", "Imperial")), Qt::Key_Space);
    EXPECT_EQ(shown_setting("units"), "Imperial");
    EXPECT_TRUE(accessible(ui.find(radio_name("units", "Imperial")))->state().checked);
    EXPECT_FALSE(accessible(ui.find(radio_name("units", "Metric")))->state().checked);
}

TEST_F(Accessibility, KeyboardAloneSelectsASlotWithTheArrowsAndShowsItOnTheMap) {
    show_image(sample_image());
    focus(ui.find<QTabWidget>("tabs")->tabBar());
    send_key(focused(), Qt::Key_Right);
    ASSERT_TRUE(ui.find<QTabWidget>("tabs")->currentWidget()->isAncestorOf(ui.find("gpsPage")));
    for (int step = 0; step < 5; ++step) tab();  // the four actions, then the list
    ASSERT_EQ(focused(), ui.find("gpsList")) << describe(focused()).toStdString();
    EXPECT_EQ(ui.selected_row("gpsList"), -1);  // the focus alone selects nothing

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
        send_key(ui.find("gpsList"), step.key);
        EXPECT_EQ(editor(), step.editor);
        EXPECT_EQ(remembered_slot(), step.editor[0].toInt() - 1);
        EXPECT_EQ(ui.selected_row("gpsList"), step.editor[0].toInt() - 1);
    }

    // On through the editor: name (the read-only slot is no stop), latitude, then the map
    // button beside the latitude.
    for (QWidget* next : {static_cast<QWidget*>(ui.find("gpsNameEdit")),
                          static_cast<QWidget*>(ui.find("gpsLatitudeEdit")),
                          static_cast<QWidget*>(ui.find("gpsShowMapButton"))}) {
        tab();
        ASSERT_EQ(focused(), next) << describe(focused()).toStdString();
    }
    send_key(focused(), Qt::Key_Return);
    ASSERT_EQ(dialogs->opened_urls.size(), 1u);
    EXPECT_TRUE(dialogs->opened_urls[0].endsWith("q=-35.466700,174.733300"))
        << dialogs->opened_urls[0].toStdString();
}

// The contrast ratio of two colours, from their relative luminance (sRGB), as legibility
// guidelines define it: 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](int value) {
            const double v = value / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) +
               0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Accessibility, TheSelectedSlotIsReadableWhileTheListHasTheFocus) {
    auto* list = ui.find<QListWidget>("gpsList");
    focus(list);
    ui.select_row("gpsList", 2);
    ui.process_events();
    ASSERT_TRUE(list->hasFocus());
    ASSERT_TRUE(list->item(2)->isSelected());

    const QPalette palette = list->palette();
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    EXPECT_GE(contrast_ratio(highlight, text), 4.5)
        << highlight.name().toStdString() << " / " << text.name().toStdString();

    // What the row is painted in, inside its focus ring: mostly the highlight (the style may shade
    // it a little), and letters that stand out from it as much as the two colours promise.
    const QRect row = list->visualItemRect(list->item(2));
    const QImage image =
        list->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    int inside = 0, highlighted = 0;
    double letters = 1.0;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y));
            ++inside;
            if (contrast_ratio(pixel, highlight) < 1.25) ++highlighted;
            letters = std::max(letters, contrast_ratio(pixel, highlight));
        }
    }
    EXPECT_GT(highlighted, inside / 2) << highlighted << " of " << inside;
    EXPECT_GE(letters, 4.5);
}

// Connect holds its own button while the compass is checked; the focus comes back to it after,
// instead of staying on the control the toolkit moved it to.
TEST_F(Accessibility, ConnectFromTheKeyboardLeavesTheFocusOnConnect) {
    ui.choose("portCombo", "SIM0");
    focus(ui.find("connectButton"));
    ui.press_key("connectButton", Qt::Key_Space);
    settle();
    ASSERT_TRUE(ui.shows_connected());
    EXPECT_EQ(focused(), ui.find("connectButton")) << describe(focused()).toStdString();
}

TEST_F(Accessibility, EveryControlThatTakesTheFocusShowsARingInTheFocusColour) {
    enable_all();
    std::vector<QWidget*> controls = header_controls();
    for (const auto& page : page_controls())
        controls.insert(controls.end(), page.begin(), page.end());
    // The radio buttons the arrow keys reach.
    for (const auto& group : radio_groups())
        for (QWidget* button : group)
            if (std::find(controls.begin(), controls.end(), button) == controls.end())
                controls.push_back(button);
    const QString sheet = window->styleSheet();
    for (QWidget* control : controls) {
        SCOPED_TRACE(describe(control).toStdString());
        // The selected tab is blue already; its ring is white.
        const QColor ring(control == ui.find<QTabWidget>("tabs")->tabBar() ? "#ffffff" : "#2b9cff");
        auto ring_pixels = [&] {
            const QImage image = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == ring.rgb()) ++count;
            return count;
        };
        QWidget* elsewhere = control == ui.find("portCombo")
                                 ? static_cast<QWidget*>(ui.find("connectButton"))
                                 : ui.find("portCombo");
        focus(control);
        const int focused_pixels = ring_pixels();
        elsewhere->setFocus(Qt::TabFocusReason);
        ui.process_events();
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
