// The window as a person uses it: controls are found by their object names, acted on with mouse
// and key events, and read back as they are shown. A control that is missing, or named twice,
// fails the test with its name. A disabled control takes no click, key or choice, as on screen.
//
// The driver does not open a control's tab first: a test clicks a control on a page that is not
// the current one as if that page were open (opening a page has its own effects, such as the
// firmware page's version readout, which the tests that need it ask for with select_tab).
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

namespace q47::test {

// Thrown after the test has been marked failed, so that a step on a control that is not there
// ends the test at once (googletest reports the exception with the failure).
struct DriverFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WindowDriver {
  public:
    // window: the top-level widget the controls live in. settle: runs the event loop until no
    // background work of the window is left (no worker running, every task a worker posted run);
    // whether it ended in time.
    WindowDriver(QWidget* window, std::function<bool()> settle);

    // --- Finding ---
    // The one widget of that type and object name under the window; fails the test otherwise.
    template <class T = QWidget>
    T* find(const QString& name) const {
        QWidget* widget = find_widget(name);
        auto* typed = qobject_cast<T*>(widget);
        if (!typed)
            fail("control '" + name + "' is a " + widget->metaObject()->className() + ", not a " +
                 T::staticMetaObject.className());
        return typed;
    }
    // Whether exactly one control of that name exists (for checks that a control is gone).
    bool has(const QString& name) const;

    // --- Acting ---
    // A left click in the middle of the control (for a check box or radio button, of its
    // indicator and label). A disabled control takes no click.
    void click(const QString& name);
    // A key press and release on the control (Enter, Space, arrows ...).
    void press_key(const QString& name, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Select all (Ctrl+A), then type the text key by key; an empty text deletes what was there.
    void type(const QString& name, const QString& text);
    // Chooses the item with that text in a choice box with the keyboard (Up and Down from the
    // shown item), as a person who opens it and picks one; fails when no item has that text.
    void choose(const QString& name, const QString& item);
    // A click on a radio button (by its name).
    void choose_radio(const QString& name) { click(name); }
    // Clicks a check box until it shows ticked (or not); a disabled one stays as it is.
    void tick(const QString& name, bool ticked = true);
    // Clicks the tab with that title in the window's tab bar; fails when no tab has it.
    void select_tab(const QString& title);
    // A click on a row of a list (0 is the first row).
    void select_row(const QString& name, int row);
    // Asks the window to close, as its title bar's close button does; whether it let itself close.
    bool close_window();

    // --- Reading what is shown ---
    // A label's, field's or button's text, a choice box's shown text (its current item, or the
    // text it shows when no item is current), a card's title.
    QString text(const QString& name) const;
    bool enabled(const QString& name) const;  // takes clicks and keys (its parents too)
    bool checked(const QString& name) const;
    // Shown when the window is: not hidden itself nor inside a hidden part of the window. A
    // control on a tab that is not the current one counts as shown.
    bool visible(const QString& name) const;
    bool focused(const QString& name) const;
    QStringList rows(const QString& name) const;     // a list's rows, top to bottom
    int selected_row(const QString& name) const;     // the list's selected row, or -1
    QStringList choices(const QString& name) const;  // a choice box's items
    int progress(const QString& name) const;         // a progress bar's value
    QString tooltip(const QString& name) const;
    // The title of the current tab.
    QString current_tab() const;
    QStringList tab_titles() const;
    // The connection indicator: whether it shows connected (as screen readers are told), and
    // its colour.
    bool shows_connected() const;
    QColor indicator_color() const;

    // --- Time and the event loop ---
    // Runs the event loop until the window's background work has ended; fails after 10 s.
    void settle() const;
    // Runs the event loop until the condition holds (true), or the real time runs out (false).
    // For something a worker makes visible while it is still running.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000) const;
    // Handles the events already queued (a repaint, a posted task), without waiting.
    void process_events() const;

    QWidget* window() const { return window_; }

  private:
    QWidget* find_widget(const QString& name) const;
    [[noreturn]] void fail(const QString& message) const;
    void click_widget(QWidget* widget, const QString& name);

    QWidget* window_;
    std::function<bool()> settle_;
};

}  // namespace q47::test
