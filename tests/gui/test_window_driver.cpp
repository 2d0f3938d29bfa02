// The test driver on a small window of its own: a control that is missing or named twice fails the
// test by its name, a disabled control takes no click, key or choice, typing replaces the field's
// text with any character, and a choice or a row is taken as the keyboard or mouse gives it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "window_driver.h"

namespace q47::test {
namespace {

class Driver : public ::testing::Test {
  protected:
    Driver() {
        auto* layout = new QVBoxLayout(&window);
        button->setObjectName("button");
        edit->setObjectName("edit");
        check->setObjectName("check");
        combo->setObjectName("combo");
        combo->addItems({"one", "two", "three"});
        list->setObjectName("list");
        for (int i = 0; i < 30; ++i) list->addItem(QString("row %1").arg(i));
        for (QWidget* w : std::initializer_list<QWidget*>{button, edit, check, combo, list})
            layout->addWidget(w);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(combo, &QComboBox::activated, [this](int i) { chosen << i; });
        QObject::connect(list, &QListWidget::itemClicked,
                         [this](QListWidgetItem* item) { rows_clicked << list->row(item); });
        window.resize(300, 400);
    }

    QWidget window;
    QPushButton* button = new QPushButton("Go", &window);
    QLineEdit* edit = new QLineEdit("old text", &window);
    QCheckBox* check = new QCheckBox("Tick", &window);
    QComboBox* combo = new QComboBox(&window);
    QListWidget* list = new QListWidget(&window);
    WindowDriver ui{&window, [] { return true; }};
    int clicks = 0;
    QList<int> chosen;
    QList<int> rows_clicked;
};

// Runs a driver step that must fail; the failure is expected, the exception it ends with caught.
#define EXPECT_DRIVER_FAILS(step, message)   \
    EXPECT_NONFATAL_FAILURE(                 \
        {                                    \
            try {                            \
                step;                        \
            } catch (const DriverFailure&) { \
            }                                \
        },                                   \
        message)

TEST_F(Driver, AMissingOrDoubledNameFailsTheTestByName) {
    EXPECT_DRIVER_FAILS(ui.click("absent"), "no control named 'absent'");
    auto* twin = new QPushButton(&window);
    twin->setObjectName("button");
    EXPECT_DRIVER_FAILS(ui.click("button"), "2 controls named 'button'");
    EXPECT_DRIVER_FAILS(ui.find<QLineEdit>("check"), "control 'check' is a QCheckBox");
    EXPECT_EQ(clicks, 0);
}

TEST_F(Driver, ADisabledControlTakesNoClickKeyOrChoice) {
    ui.click("button");
    EXPECT_EQ(clicks, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{button, edit, check, combo, list})
        w->setEnabled(false);
    ui.click("button");
    ui.press_key("button", Qt::Key_Space);
    ui.type("edit", "new");
    ui.tick("check");
    ui.choose("combo", "three");
    ui.select_row("list", 3);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(ui.text("edit"), "old text");
    EXPECT_FALSE(ui.checked("check"));
    EXPECT_EQ(ui.text("combo"), "one");
    EXPECT_EQ(ui.selected_row("list"), -1);
    EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(Driver, TypingReplacesTheTextWithAnyCharacter) {
    ui.type("edit", QString::fromUtf8("Zürich 20\u00B0 \u20AC \U0001F600"));
    EXPECT_EQ(ui.text("edit"), QString::fromUtf8("Zürich 20\u00B0 \u20AC \U0001F600"));
    ui.type("edit", "");
    EXPECT_EQ(ui.text("edit"), "");
    edit->setReadOnly(true);
    ui.type("edit", "x");
    EXPECT_EQ(ui.text("edit"), "");
}

TEST_F(Driver, ChoicesRowsAndTicksAreThePersonsOwn) {
    ui.choose("combo", "three");
    EXPECT_EQ(ui.text("combo"), "three");
    EXPECT_EQ(chosen.back(), 2);  // the box's own "activated", as the keyboard gives it
    EXPECT_DRIVER_FAILS(ui.choose("combo", "four"), "has no item 'four'");
    ui.choose("combo", "one");
    EXPECT_EQ(ui.text("combo"), "one");

    ui.tick("check");
    EXPECT_TRUE(ui.checked("check"));
    ui.tick("check");  // already ticked: left as it is
    EXPECT_TRUE(ui.checked("check"));
    ui.tick("check", false);
    EXPECT_FALSE(ui.checked("check"));

    // A row far down the list is scrolled to and clicked, in a window never shown.
    ui.select_row("list", 29);
    EXPECT_EQ(ui.selected_row("list"), 29);
    EXPECT_EQ(rows_clicked, QList<int>{29});
    EXPECT_EQ(ui.rows("list").size(), 30);
}

TEST_F(Driver, AHiddenControlIsNotClicked) {
    button->hide();
    EXPECT_FALSE(ui.visible("button"));
    EXPECT_DRIVER_FAILS(ui.click("button"), "control 'button' is not shown");
    EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace q47::test
