#include "window_driver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include "app/connection_dot.h"

namespace q47::test {

WindowDriver::WindowDriver(QWidget* window, std::function<bool()> settle)
    : window_(window), settle_(std::move(settle)) {}

void WindowDriver::fail(const QString& message) const {
    ADD_FAILURE() << "window driver: " << message.toStdString();
    throw DriverFailure(message.toStdString());
}

QWidget* WindowDriver::find_widget(const QString& name) const {
    QList<QWidget*> found = window_->findChildren<QWidget*>(name);
    // Boxes and dialogs the window opens are windows of their own, parented to it.
    if (window_->objectName() == name) found.prepend(window_);
    if (found.isEmpty()) fail("no control named '" + name + "'");
    if (found.size() > 1)
        fail(QStringLiteral("%1 controls named '%2'").arg(found.size()).arg(name));
    return found.front();
}

bool WindowDriver::has(const QString& name) const {
    return window_->findChildren<QWidget*>(name).size() == 1;
}

namespace {

// Where a person clicks a check box or radio button: the middle of its indicator and label, the
// part that takes the click (a radio button without text is only its indicator).
QPoint click_point(QWidget* widget) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button && (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QStyle::SubElement element = qobject_cast<QCheckBox*>(button)
                                               ? QStyle::SE_CheckBoxClickRect
                                               : QStyle::SE_RadioButtonClickRect;
        const QRect area = button->style()->subElementRect(element, &option, button);
        if (area.isValid()) return area.center();
    }
    return widget->rect().center();
}

// Shown within its window: neither it nor a part around it is hidden, where the pages of a tab
// widget (one shown at a time) count as shown.
bool shown_in_window(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        if (!w->isHidden()) continue;
        const QWidget* parent = w->parentWidget();
        if (parent && qobject_cast<const QStackedWidget*>(parent) &&
            qobject_cast<const QTabWidget*>(parent->parentWidget()))
            continue;
        return false;
    }
    return true;
}

}  // namespace

void WindowDriver::click_widget(QWidget* widget, const QString& name) {
    if (!shown_in_window(widget, window_)) fail("control '" + name + "' is not shown");
    // A disabled control ignores the mouse: the events reach it and do nothing, as on screen.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, click_point(widget));
}

void WindowDriver::click(const QString& name) {
    click_widget(find_widget(name), name);
}

void WindowDriver::press_key(const QString& name, int key, Qt::KeyboardModifiers modifiers) {
    QWidget* widget = find_widget(name);
    if (!shown_in_window(widget, window_)) fail("control '" + name + "' is not shown");
    QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

void WindowDriver::type(const QString& name, const QString& text) {
    auto* edit = find<QLineEdit>(name);
    if (!shown_in_window(edit, window_)) fail("field '" + name + "' is not shown");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(edit, Qt::Key_Delete);
        return;
    }
    // One key a character (a pair of surrogates is one character), with its text: a key event
    // carries any character, where QTest's own typing takes Latin-1 only.
    for (int i = 0; i < text.size(); ++i) {
        QString character(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) character += text.at(++i);
        QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, character, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, character, Qt::NoModifier);
    }
}

void WindowDriver::choose(const QString& name, const QString& item) {
    auto* box = find<QComboBox>(name);
    if (!shown_in_window(box, window_)) fail("choice box '" + name + "' is not shown");
    const int target = box->findText(item, Qt::MatchExactly);
    if (target < 0)
        fail("choice box '" + name + "' has no item '" + item + "' (it offers: " + [box] {
            QStringList items;
            for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
            return items.join(", ");
        }() + ")");
    if (!box->isEnabled()) return;
    // From no item shown, Home goes to the first; then Down or Up to the item. Each step is the
    // box's own choice, as the keyboard makes it.
    if (box->currentIndex() < 0) QTest::keyClick(box, Qt::Key_Home);
    for (int guard = 0; box->currentIndex() != target && guard < box->count(); ++guard)
        QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    if (box->currentIndex() != target)
        fail("choice box '" + name + "' did not take '" + item + "'");
}

void WindowDriver::tick(const QString& name, bool ticked) {
    auto* box = find<QAbstractButton>(name);
    if (box->isChecked() == ticked) return;
    click_widget(box, name);
}

void WindowDriver::select_tab(const QString& title) {
    auto* tabs = find<QTabWidget>(QStringLiteral("tabs"));
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabText(i) != title) continue;
        QRect rect = bar->tabRect(i);
        if (rect.isValid() && bar->rect().contains(rect.center()))
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, rect.center());
        // Where the bar has not been laid out (the window was never shown), the keyboard
        // reaches the tab: Ctrl+Tab steps to the next page.
        for (int guard = 0; tabs->currentIndex() != i && guard < bar->count(); ++guard)
            QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
        if (tabs->currentIndex() != i) fail("the tab '" + title + "' could not be selected");
        return;
    }
    fail("no tab titled '" + title + "'");
}

void WindowDriver::select_row(const QString& name, int row) {
    auto* list = find<QListWidget>(name);
    if (!shown_in_window(list, window_)) fail("list '" + name + "' is not shown");
    if (row < 0 || row >= list->count())
        fail(QStringLiteral("list '%1' has no row %2 (%3 rows)")
                 .arg(name)
                 .arg(row)
                 .arg(list->count()));
    if (!list->isEnabled()) return;
    auto on_screen = [list, row] {
        list->scrollToItem(list->item(row));
        const QRect rect = list->visualItemRect(list->item(row));
        return rect.isValid() && list->viewport()->rect().contains(rect.center());
    };
    if (!on_screen() && !window_->isVisible()) {
        // A window that was never shown has not laid out its controls: lay them out from the
        // window down, as showing it would, and tell the list its size so that it can scroll.
        QList<QWidget*> widgets{window_};
        widgets += window_->findChildren<QWidget*>();
        for (QWidget* widget : widgets)
            if (widget->layout()) widget->layout()->activate();
        QResizeEvent resized(list->size(), list->size());
        QCoreApplication::sendEvent(list, &resized);
    }
    if (!on_screen())
        fail(QStringLiteral("row %1 of list '%2' is not on screen").arg(row).arg(name));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row)).center());
}

bool WindowDriver::close_window() {
    QCloseEvent close;
    QCoreApplication::sendEvent(window_, &close);
    return close.isAccepted();
}

QString WindowDriver::text(const QString& name) const {
    QWidget* widget = find_widget(name);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* box = qobject_cast<QComboBox*>(widget))
        return box->currentIndex() >= 0 ? box->currentText() : box->placeholderText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* card = qobject_cast<QGroupBox*>(widget)) return card->title();
    fail("control '" + name + "' (" + widget->metaObject()->className() + ") shows no text");
}

bool WindowDriver::enabled(const QString& name) const {
    return find_widget(name)->isEnabled();
}

bool WindowDriver::checked(const QString& name) const {
    return find<QAbstractButton>(name)->isChecked();
}

bool WindowDriver::visible(const QString& name) const {
    return shown_in_window(find_widget(name), window_);
}

bool WindowDriver::focused(const QString& name) const {
    return find_widget(name)->hasFocus();
}

QStringList WindowDriver::rows(const QString& name) const {
    auto* list = find<QListWidget>(name);
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

int WindowDriver::selected_row(const QString& name) const {
    auto* list = find<QListWidget>(name);
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.front());
}

QStringList WindowDriver::choices(const QString& name) const {
    auto* box = find<QComboBox>(name);
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

int WindowDriver::progress(const QString& name) const {
    return find<QProgressBar>(name)->value();
}

QString WindowDriver::tooltip(const QString& name) const {
    return find_widget(name)->toolTip();
}

QString WindowDriver::current_tab() const {
    auto* tabs = find<QTabWidget>(QStringLiteral("tabs"));
    return tabs->tabText(tabs->currentIndex());
}

QStringList WindowDriver::tab_titles() const {
    auto* tabs = find<QTabWidget>(QStringLiteral("tabs"));
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    return out;
}

bool WindowDriver::shows_connected() const {
    auto* dot = find<ConnectionDot>(QStringLiteral("connectionIndicator"));
    // What a screen reader is told; the colour is read apart.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dot);
    const QString value = accessible ? accessible->text(QAccessible::Value) : QString();
    if (value == QLatin1String("Connected")) return true;
    if (value == QLatin1String("Not connected")) return false;
    return dot->connected();
}

QColor WindowDriver::indicator_color() const {
    return find<ConnectionDot>(QStringLiteral("connectionIndicator"))->color();
}

void WindowDriver::settle() const {
    if (!settle_()) fail("the window's background work did not end within 10 s");
}

bool WindowDriver::wait_until(const std::function<bool()>& condition, int timeout_ms) const {
    QElapsedTimer waited;
    waited.start();
    while (true) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition()) return true;
        if (waited.elapsed() >= timeout_ms) return false;
        QThread::msleep(1);
    }
}

void WindowDriver::process_events() const {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace q47::test
