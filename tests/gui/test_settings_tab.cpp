// The settings tab: its cards, the defaults, the colour choice behind the colour radio buttons, the
// "Switch buttons" tick, and the binding of every control to its displayed value.
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "app/settings_page.h"
#include "app/styles.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

using SettingsTab = AppTest;

// The radio buttons of a settings card: (object name, checked), in order.
std::vector<std::pair<QString, bool>> radios_of(const WindowDriver& ui, const QString& card) {
    std::vector<std::pair<QString, bool>> out;
    for (QRadioButton* radio : ui.find(card)->findChildren<QRadioButton*>())
        out.emplace_back(radio->objectName(), radio->isChecked());
    return out;
}

// The names of the card's radio buttons that show selected.
std::vector<QString> checked_radios(const WindowDriver& ui, const QString& card) {
    std::vector<QString> out;
    for (const auto& [name, checked] : radios_of(ui, card))
        if (checked) out.push_back(name);
    return out;
}

TEST_F(SettingsTab, CardsInTwoColumnsInOrder) {
    std::map<QWidget*, QStringList> columns;
    std::vector<QWidget*> order;
    for (QGroupBox* card : ui.find("settingsPage")->findChildren<QGroupBox*>()) {
        QWidget* column = card->parentWidget();
        if (!columns.count(column)) order.push_back(column);
        columns[column] << card->title();
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(columns[order[0]],
              (QStringList{"Screen color", "Brightness", "Rotate screen", "Imperial or metric",
                           "Compass orientation", "Water type"}));
    EXPECT_EQ(columns[order[1]], (QStringList{"Declination", "Screen layout", "North indicator",
                                              "Start screen text", "Settings file"}));
    window->show();
    ui.process_events();
    EXPECT_EQ(order[0]->width(), order[1]->width());
    EXPECT_EQ(ui.choices("brightnessCombo"),
              (QStringList{"100%", "80%", "60%", "40%", "20%", "N/A"}));
    EXPECT_EQ(ui.choices("orientationCombo"),
              (QStringList{"Horizontal", "Vertical", "45 degrees", "Auto detect", "N/A"}));
    EXPECT_EQ(ui.text("rotationNormalRadio"), "No");
    EXPECT_EQ(ui.text("rotationRotatedRadio"), "Yes");
    EXPECT_EQ(ui.text("unitsImperialRadio"), "Imperial (feet)");
    EXPECT_EQ(ui.text("unitsMetricRadio"), "Metric (meters)");
    EXPECT_EQ(ui.text("switchButtonsCheck"), "Switch buttons");
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(ui.text(QString("colorRadio%1").arg(i)).isEmpty()) << i;
}

TEST_F(SettingsTab, SwatchesShowTheirColours) {
    const std::vector<std::pair<std::string, std::string>> swatches = {
        {"Color 1", "#7fdde7"}, {"Color 2", "#84d4de"}, {"Color 3", "#4330e8"},
        {"Color 4", "#7fb8b8"}, {"Color 5", "#cfcfcf"},
    };
    EXPECT_EQ(SettingsPage::swatch_colors(), swatches);
    const std::vector<QString> expected{"#7fdde7", "#84d4de", "#4330e8", "#7fb8b8", "#cfcfcf"};
    ASSERT_EQ(radios_of(ui, "colorCard").size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The radio stands for "Color i+1": a click on it shows that colour chosen.
        const QString radio = QString("colorRadio%1").arg(i + 1);
        ui.click(radio);
        EXPECT_EQ(shown_setting("color"), QString("Color %1").arg(i + 1));
        QWidget* cell = ui.find(radio)->parentWidget();
        const auto frames = cell->findChildren<QFrame*>();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_TRUE(frames[0]->styleSheet().contains(expected[i]));
        EXPECT_TRUE(frames[0]->styleSheet().contains("#d3dbe5"));
    }
}

TEST_F(SettingsTab, DefaultsAreShownAfterStartUp) {
    EXPECT_EQ(shown_setting("color"), "Color 1");
    EXPECT_EQ(ui.text("brightnessCombo"), "N/A");
    EXPECT_EQ(shown_setting("rotation"), "Normal");
    EXPECT_EQ(shown_setting("units"), "Metric");
    EXPECT_EQ(ui.text("orientationCombo"), "N/A");
    EXPECT_EQ(ui.text("declinationEdit"), "0");
    EXPECT_EQ(shown_setting("water_type"), "Fresh");
    EXPECT_EQ(shown_setting("screen_layout"), "Original");
    EXPECT_EQ(shown_setting("north_indicator"), "Letters");
    EXPECT_EQ(ui.text("startupTextEdit"), "");
    EXPECT_EQ(checked_radios(ui, "colorCard"), std::vector<QString>{"colorRadio1"});
    EXPECT_EQ(checked_radios(ui, "rotationCard"), std::vector<QString>{"rotationNormalRadio"});
    EXPECT_EQ(checked_radios(ui, "northIndicatorCard"),
              std::vector<QString>{"northIndicatorLettersRadio"});
    EXPECT_FALSE(ui.checked("switchButtonsCheck"));
    // Not shown anywhere: the colour setting behind the chosen radio ("N/A" while Color 1 shows
    // chosen) and the "Switch buttons" value, which the tick does not show.
    EXPECT_EQ(setting_value("color"), "N/A");
    EXPECT_EQ(setting_value("switch_buttons"), "No");
}

TEST_F(SettingsTab, ColourRadioClickCopiesTheChoiceIntoTheColour) {
    // A click on the radio already selected still copies the choice.
    // (The colour setting is not shown apart from the radio buttons: the compass sees it.) A
    // compass without a colour shows Color 1 chosen and keeps its colour on Save all (below).
    model->poke(2, 9);
    connect_to();
    ui.click("colorRadio1");
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(model->peek(2), 1);  // "Color 1" was written

    ui.click("colorRadio3");
    EXPECT_EQ(shown_setting("color"), "Color 3");
    EXPECT_EQ(checked_radios(ui, "colorCard"), std::vector<QString>{"colorRadio3"});
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(model->peek(2), 3);

    // Setting the colour any other way leaves the radio buttons where they are (no control
    // does: the colour value is set directly).
    set_setting_value("color", "Color 5");
    EXPECT_EQ(checked_radios(ui, "colorCard"), std::vector<QString>{"colorRadio3"});
}

TEST_F(SettingsTab, ReadWithoutColourSelectsColourOneButLeavesNA) {
    model->poke(2, 9);
    connect_to("SIM0");
    EXPECT_EQ(shown_setting("color"), "Color 1");
    EXPECT_EQ(checked_radios(ui, "colorCard"), std::vector<QString>{"colorRadio1"});
    // The colour stays "N/A": Save all leaves the compass's colour alone.
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(model->peek(2), 9);
}

TEST_F(SettingsTab, SwitchButtonsTickIsItsOwnState) {
    // The value is not shown (the tick is the box's own): the compass sees it on Save all.
    auto saved_switch_buttons = [this] {
        ui.click("saveAllButton");
        settle();
        return model->peek(248);
    };
    // Before any read the value is "No": the first click ticks and sets "Yes".
    ui.click("switchButtonsCheck");
    EXPECT_TRUE(ui.checked("switchButtonsCheck"));
    EXPECT_EQ(setting_value("switch_buttons"), "Yes");
    ui.click("switchButtonsCheck");
    EXPECT_FALSE(ui.checked("switchButtonsCheck"));
    EXPECT_EQ(setting_value("switch_buttons"), "No");

    // A read of "Yes" does not tick the box; the clicks then flip the value from there.
    model->poke(248, 1);
    connect_to("SIM0");
    EXPECT_FALSE(ui.checked("switchButtonsCheck"));
    EXPECT_EQ(saved_switch_buttons(), 1);  // "Yes"
    ui.click("switchButtonsCheck");
    EXPECT_TRUE(ui.checked("switchButtonsCheck"));
    EXPECT_EQ(saved_switch_buttons(), 0);  // "No"
    ui.click("switchButtonsCheck");
    EXPECT_FALSE(ui.checked("switchButtonsCheck"));
    EXPECT_EQ(saved_switch_buttons(), 1);  // "Yes"
}

TEST_F(SettingsTab, RadioGroupsFollowAndSetTheirValues) {
    // The compass holds each card's value b: the read shows it; a click shows a, and Save all
    // writes a. A value of no button selects none (no control gives one: it is set directly).
    struct Case {
        std::string key;
        std::uint16_t address;
        std::uint8_t b_code, a_code;
        QString a, b;
    };
    const std::vector<Case> cases{{"rotation", 249, 1, 0, "Normal", "Rotated"},
                                  {"units", 0, 1, 2, "Imperial", "Metric"},
                                  {"water_type", 54, 2, 1, "Fresh", "Salt"},
                                  {"screen_layout", 59, 1, 0, "Original", "Efficient"},
                                  {"north_indicator", 250, 0, 1, "Letters", "Dots"}};
    for (const Case& c : cases) model->poke(c.address, c.b_code);
    connect_to();
    for (const Case& c : cases) {
        const QString card = control_name(c.key) + "Card";
        EXPECT_EQ(checked_radios(ui, card), std::vector<QString>{radio_name(c.key, c.b)});
        ui.click(radio_name(c.key, c.a));
        EXPECT_EQ(shown_setting(c.key), c.a);
        EXPECT_EQ(checked_radios(ui, card), std::vector<QString>{radio_name(c.key, c.a)});
        set_setting_value(c.key, "something else");
        EXPECT_TRUE(checked_radios(ui, card).empty());
        ui.click(radio_name(c.key, c.a));
    }
    ui.click("saveAllButton");
    settle();
    for (const Case& c : cases) EXPECT_EQ(model->peek(c.address), c.a_code) << c.key;
}

TEST_F(SettingsTab, CombosAndEntriesEditTheirValuesWithoutChecks) {
    ui.choose("brightnessCombo", "60%");
    EXPECT_EQ(ui.text("brightnessCombo"), "60%");
    ui.choose("orientationCombo", "Vertical");
    EXPECT_EQ(ui.text("orientationCombo"), "Vertical");
    ui.choose("orientationCombo", "N/A");
    EXPECT_EQ(ui.text("orientationCombo"), "N/A");

    ui.type("declinationEdit", "abc");
    EXPECT_EQ(ui.text("declinationEdit"), "abc");
    ui.type("startupTextEdit", "twenty-one characters");
    EXPECT_EQ(ui.text("startupTextEdit"), "twenty-one characters");
    EXPECT_TRUE(dialogs->boxes().empty());
    // What was typed is what Save all checks (and refuses here).
    connect_to();
    ui.type("declinationEdit", "abc");
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].kind, "error");
    // A text read from the compass shows in the field.
    for (std::uint16_t i = 0; i < 4; ++i)
        model->poke(static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i),
                    static_cast<std::uint8_t>("DIVE"[i]));
    connect_to();
    EXPECT_EQ(ui.text("startupTextEdit"), "DIVE");
}

// Share of light pixels inside the check box indicator (its border left out).
double light_share_of_indicator(QCheckBox* check) {
    QStyleOptionButton option;
    option.initFrom(check);
    option.rect = check->rect();
    const QRect indicator =
        check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    const QImage image = check->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    int light = 0, all = 0;
    for (int y = indicator.top() + 2; y <= indicator.bottom() - 2; ++y)
        for (int x = indicator.left() + 2; x <= indicator.right() - 2; ++x) {
            ++all;
            light += QColor(image.pixel(int(x * ratio), int(y * ratio))).lightness() > 170;
        }
    return all ? double(light) / all : 0.0;
}

TEST_F(SettingsTab, TickedSwitchButtonsShowsAMarkOnADarkBox) {
    window->resize(1000, 700);
    window->show();
    ui.process_events();
    EXPECT_EQ(light_share_of_indicator(ui.find<QCheckBox>("switchButtonsCheck")), 0.0);
    ui.click("switchButtonsCheck");
    const double ticked = light_share_of_indicator(ui.find<QCheckBox>("switchButtonsCheck"));
    // A mark: plainly there, yet most of the box stays dark (not a light square).
    EXPECT_GT(ticked, 0.12);
    EXPECT_LT(ticked, 0.5);
}

TEST_F(SettingsTab, SemiboldTextIsAtLeastSemiboldWhereverItIsShown) {
    EXPECT_GE(QFontInfo(ui_font_semibold(10)).weight(), QFont::DemiBold);
    EXPECT_GE(QFontInfo(ui_font_semibold(28)).weight(), QFont::DemiBold);
    for (QGroupBox* card : ui.find("settingsPage")->findChildren<QGroupBox*>())
        EXPECT_GE(QFontInfo(card->font()).weight(), QFont::DemiBold) << card->title().toStdString();
    // On Linux "Segoe UI Semibold" is missing: what stands in for it must not be regular.
    EXPECT_GE(QFontInfo(ui_font_semibold_for("Linux", 10)).weight(), QFont::DemiBold);
}

bool busy(const QWidget* tab) {
    return tab->testAttribute(Qt::WA_SetCursor) && tab->cursor().shape() == Qt::BusyCursor;
}

TEST_F(SettingsTab, BusyCursorWhileSettingsAreReadOrWritten) {
    QWidget* page = ui.find("settingsPage");
    EXPECT_FALSE(busy(page));
    connect_to();
    // A read of its own, as Connect starts one (no control starts one alone).
    read_settings();
    EXPECT_TRUE(busy(page));  // the read runs
    settle();
    EXPECT_FALSE(busy(page));

    // "Save all": busy through the write and the read after it, also while the summary shows.
    std::vector<bool> busy_at_box;
    dialogs->on_box = [&](const ShownBox&) { busy_at_box.push_back(busy(page)); };
    ui.click("saveAllButton");
    EXPECT_TRUE(busy(page));
    settle();
    EXPECT_EQ(busy_at_box, std::vector<bool>{true});
    EXPECT_FALSE(busy(page));

    // A run that ends in an error gives the cursor back before its error box.
    busy_at_box.clear();
    ui.type("startupTextEdit", QString::fromUtf8("\u20AC"));
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(busy_at_box, std::vector<bool>{false});
    EXPECT_FALSE(busy(page));
    // The texts are the ones the window shows anyway.
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");
}

}  // namespace
}  // namespace q47::test
