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
#include "app/styles.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

using SettingsTab = AppTest;

std::vector<QString> checked_values(const RadioGroup* group) {
    std::vector<QString> out;
    for (const auto& [button, value] : group->buttons())
        if (button->isChecked()) out.push_back(value);
    return out;
}

void type_into(QLineEdit* edit, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
    }
}

TEST_F(SettingsTab, CardsInTwoColumnsInOrder) {
    std::map<QWidget*, QStringList> columns;
    std::vector<QWidget*> order;
    for (QGroupBox* card : app->settings_tab->findChildren<QGroupBox*>()) {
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
    QCoreApplication::processEvents();
    EXPECT_EQ(order[0]->width(), order[1]->width());
    EXPECT_EQ(app->settings.brightness_combo->choices(),
              (QStringList{"100%", "80%", "60%", "40%", "20%", "N/A"}));
    EXPECT_EQ(app->settings.orientation_combo->choices(),
              (QStringList{"Horizontal", "Vertical", "45 degrees", "Auto detect", "N/A"}));
    EXPECT_EQ(app->settings.rotation_radios->button_for("Normal")->text(), "No");
    EXPECT_EQ(app->settings.rotation_radios->button_for("Rotated")->text(), "Yes");
    EXPECT_EQ(app->settings.units_radios->button_for("Imperial")->text(), "Imperial (feet)");
    EXPECT_EQ(app->settings.units_radios->button_for("Metric")->text(), "Metric (meters)");
    EXPECT_EQ(app->settings.switch_buttons_check->text(), "Switch buttons");
    for (const auto& [button, value] : app->settings.color_radios->buttons())
        EXPECT_TRUE(button->text().isEmpty()) << value.toStdString();
}

TEST_F(SettingsTab, SwatchesShowTheirColours) {
    const std::vector<QString> expected{"#7fdde7", "#84d4de", "#4330e8", "#7fb8b8", "#cfcfcf"};
    const auto& buttons = app->settings.color_radios->buttons();
    ASSERT_EQ(buttons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(buttons[i].second, QString("Color %1").arg(i + 1));
        QWidget* cell = buttons[i].first->parentWidget();
        const auto frames = cell->findChildren<QFrame*>();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_TRUE(frames[0]->styleSheet().contains(expected[i]));
        EXPECT_TRUE(frames[0]->styleSheet().contains("#d3dbe5"));
    }
}

TEST_F(SettingsTab, DefaultsAreShownAfterStartUp) {
    const std::vector<std::pair<StringVar*, QString>> expected{
        {app->settings.screen_color_var, "N/A"},
        {app->settings.color_choice_var, "Color 1"},
        {app->settings.brightness_var, "N/A"},
        {app->settings.rotation_var, "Normal"},
        {app->settings.switch_buttons_var, "No"},
        {app->settings.units_var, "Metric"},
        {app->settings.orientation_var, "N/A"},
        {app->settings.magnetic_declination_var, "0"},
        {app->settings.water_type_var, "Fresh"},
        {app->settings.screen_layout_var, "Original"},
        {app->settings.north_indicator_var, "Letters"},
        {app->settings.startup_text_var, ""}};
    for (const auto& [var, text] : expected) EXPECT_EQ(var->get(), text);
    EXPECT_EQ(checked_values(app->settings.color_radios), std::vector<QString>{"Color 1"});
    EXPECT_EQ(checked_values(app->settings.rotation_radios), std::vector<QString>{"Normal"});
    EXPECT_EQ(checked_values(app->settings.north_indicator_radios),
              std::vector<QString>{"Letters"});
    EXPECT_EQ(app->settings.brightness_combo->currentText(), "N/A");
    EXPECT_EQ(app->settings.magnetic_declination_entry->text(), "0");
    EXPECT_FALSE(app->settings.switch_buttons_check->isChecked());
}

TEST_F(SettingsTab, ColourRadioClickCopiesTheChoiceIntoTheColour) {
    // A click on the radio already selected still copies the choice.
    app->settings.color_radios->button_for("Color 1")->click();
    EXPECT_EQ(app->settings.screen_color_var->get(), "Color 1");

    app->settings.color_radios->button_for("Color 3")->click();
    EXPECT_EQ(app->settings.color_choice_var->get(), "Color 3");
    EXPECT_EQ(app->settings.screen_color_var->get(), "Color 3");
    EXPECT_EQ(checked_values(app->settings.color_radios), std::vector<QString>{"Color 3"});

    // Setting the colour any other way leaves the radio buttons where they are.
    app->settings.screen_color_var->set("Color 5");
    EXPECT_EQ(checked_values(app->settings.color_radios), std::vector<QString>{"Color 3"});
}

TEST_F(SettingsTab, ReadWithoutColourSelectsColourOneButLeavesNA) {
    model->poke(2, 9);
    connect_to("SIM0");
    EXPECT_EQ(app->settings.screen_color_var->get(), "N/A");
    EXPECT_EQ(app->settings.color_choice_var->get(), "Color 1");
    EXPECT_EQ(checked_values(app->settings.color_radios), std::vector<QString>{"Color 1"});
}

TEST_F(SettingsTab, SwitchButtonsTickIsItsOwnState) {
    // Before any read the value is "No": the first click ticks and sets "Yes".
    app->settings.switch_buttons_check->click();
    EXPECT_TRUE(app->settings.switch_buttons_check->isChecked());
    EXPECT_EQ(app->settings.switch_buttons_var->get(), "Yes");
    app->settings.switch_buttons_check->click();
    EXPECT_FALSE(app->settings.switch_buttons_check->isChecked());
    EXPECT_EQ(app->settings.switch_buttons_var->get(), "No");

    // A read of "Yes" does not tick the box; the clicks then flip the value from there.
    model->poke(248, 1);
    connect_to("SIM0");
    EXPECT_EQ(app->settings.switch_buttons_var->get(), "Yes");
    EXPECT_FALSE(app->settings.switch_buttons_check->isChecked());
    app->settings.switch_buttons_check->click();
    EXPECT_TRUE(app->settings.switch_buttons_check->isChecked());
    EXPECT_EQ(app->settings.switch_buttons_var->get(), "No");
    app->settings.switch_buttons_check->click();
    EXPECT_FALSE(app->settings.switch_buttons_check->isChecked());
    EXPECT_EQ(app->settings.switch_buttons_var->get(), "Yes");
}

TEST_F(SettingsTab, RadioGroupsFollowAndSetTheirValues) {
    struct Case {
        RadioGroup* group;
        StringVar* var;
        QString a, b;
    };
    for (const Case& c :
         {Case{app->settings.rotation_radios, app->settings.rotation_var, "Normal", "Rotated"},
          Case{app->settings.units_radios, app->settings.units_var, "Imperial", "Metric"},
          Case{app->settings.water_type_radios, app->settings.water_type_var, "Fresh", "Salt"},
          Case{app->settings.screen_layout_radios, app->settings.screen_layout_var, "Original",
               "Efficient"},
          Case{app->settings.north_indicator_radios, app->settings.north_indicator_var, "Letters",
               "Dots"}}) {
        c.var->set(c.b);
        EXPECT_EQ(checked_values(c.group), std::vector<QString>{c.b});
        c.group->button_for(c.a)->click();
        EXPECT_EQ(c.var->get(), c.a);
        EXPECT_EQ(checked_values(c.group), std::vector<QString>{c.a});
        c.var->set("something else");  // a value of no button selects none
        EXPECT_TRUE(checked_values(c.group).empty());
    }
}

TEST_F(SettingsTab, CombosAndEntriesEditTheirValuesWithoutChecks) {
    app->settings.brightness_var->set("60%");
    EXPECT_EQ(app->settings.brightness_combo->currentText(), "60%");
    const int na = app->settings.orientation_combo->findText("N/A");
    app->settings.orientation_combo->setCurrentIndex(1);
    emit app->settings.orientation_combo->activated(1);
    EXPECT_EQ(app->settings.orientation_var->get(), "Vertical");
    app->settings.orientation_combo->setCurrentIndex(na);
    emit app->settings.orientation_combo->activated(na);
    EXPECT_EQ(app->settings.orientation_var->get(), "N/A");

    app->settings.magnetic_declination_entry->clear();
    type_into(app->settings.magnetic_declination_entry, "abc");
    EXPECT_EQ(app->settings.magnetic_declination_var->get(), "abc");
    app->settings.startup_text_entry->clear();
    type_into(app->settings.startup_text_entry, "twenty-one characters");
    EXPECT_EQ(app->settings.startup_text_var->get(), "twenty-one characters");
    app->settings.startup_text_var->set("DIVE");
    EXPECT_EQ(app->settings.startup_text_entry->text(), "DIVE");
    EXPECT_TRUE(dialogs->boxes().empty());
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
    QCoreApplication::processEvents();
    EXPECT_EQ(light_share_of_indicator(app->settings.switch_buttons_check), 0.0);
    app->settings.switch_buttons_check->click();
    const double ticked = light_share_of_indicator(app->settings.switch_buttons_check);
    // A mark: plainly there, yet most of the box stays dark (not a light square).
    EXPECT_GT(ticked, 0.12);
    EXPECT_LT(ticked, 0.5);
}

TEST_F(SettingsTab, SemiboldTextIsAtLeastSemiboldWhereverItIsShown) {
    EXPECT_GE(QFontInfo(Q47App::ui_font_semibold(10)).weight(), QFont::DemiBold);
    EXPECT_GE(QFontInfo(Q47App::ui_font_semibold(28)).weight(), QFont::DemiBold);
    for (QGroupBox* card : app->settings_tab->findChildren<QGroupBox*>())
        EXPECT_GE(QFontInfo(card->font()).weight(), QFont::DemiBold) << card->title().toStdString();
    // On Linux "Segoe UI Semibold" is missing: what stands in for it must not be regular.
    EXPECT_GE(QFontInfo(ui_font_semibold_for("Linux", 10)).weight(), QFont::DemiBold);
}

bool busy(const QWidget* tab) {
    return tab->testAttribute(Qt::WA_SetCursor) && tab->cursor().shape() == Qt::BusyCursor;
}

TEST_F(SettingsTab, BusyCursorWhileSettingsAreReadOrWritten) {
    EXPECT_FALSE(busy(app->settings_tab));
    connect_to();
    app->read_all_settings();
    EXPECT_TRUE(busy(app->settings_tab));  // the read runs
    settle();
    EXPECT_FALSE(busy(app->settings_tab));

    // "Save all": busy through the write and the read after it, also while the summary shows.
    std::vector<bool> busy_at_box;
    dialogs->on_box = [&](const ShownBox&) { busy_at_box.push_back(busy(app->settings_tab)); };
    app->write_all_settings();
    EXPECT_TRUE(busy(app->settings_tab));
    settle();
    EXPECT_EQ(busy_at_box, std::vector<bool>{true});
    EXPECT_FALSE(busy(app->settings_tab));

    // A run that ends in an error gives the cursor back before its error box.
    busy_at_box.clear();
    app->settings.startup_text_var->set(QString::fromUtf8("\u20AC"));
    app->write_all_settings();
    settle();
    EXPECT_EQ(busy_at_box, std::vector<bool>{false});
    EXPECT_FALSE(busy(app->settings_tab));
    // The texts are the ones the window shows anyway.
    EXPECT_EQ(app->header.connected_info_var->get(), "Connected to SIM0");
}

}  // namespace
}  // namespace q47::test
