// The window for keyboard users and screen readers (bind_accessibility): every control's accessible
// name and description, the labels that name the entries beside them, the Tab order, Enter on
// push buttons, and how screen readers see the radio buttons, the choice boxes and the connection
// indicator.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <vector>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "app/tooltip.h"

namespace q47 {

namespace {

// Qt describes a checkable button that is not auto-exclusive as a check box. The window's radio
// buttons are not auto-exclusive (their group's value alone decides which one shows selected, and
// it may be none), so they describe themselves: a radio button, checked or not, named by its text.
class AccessibleRadioButton : public QAccessibleWidget {
  public:
    explicit AccessibleRadioButton(QRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == toggleAction() || action == pressAction()) {
            // A click, as the mouse and Space give it: the group's value follows.
            if (widget()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }
};

// The connection indicator is a drawing; its value says what the colour shows.
class AccessibleConnectionDot : public QAccessibleWidget {
  public:
    explicit AccessibleConnectionDot(ConnectionDot* dot)
        : QAccessibleWidget(dot, QAccessible::Indicator) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return static_cast<ConnectionDot*>(widget())->connected()
                       ? QStringLiteral("Connected")
                       : QStringLiteral("Not connected");
        return QAccessibleWidget::text(t);
    }
};

// Qt on Unix names a combo box by its current text and leaves its name to the label beside it;
// the window's choice boxes are named whether a label sits beside them or not, and their value is
// the text they show, which may be a value outside their choices (a port no longer listed).
class AccessibleChoiceBox : public QAccessibleWidget {
  public:
    explicit AccessibleChoiceBox(VarComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->currentIndex() >= 0 ? box()->currentText() : box()->placeholderText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        return state;
    }

    // The drop-down list is the one child.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction())
            QAccessibleWidget::doAction(action);
        else if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

  private:
    VarComboBox* box() const { return static_cast<VarComboBox*>(widget()); }
};

QAccessibleInterface* window_accessible(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(QRadioButton::staticMetaObject.className()))
        return new AccessibleRadioButton(static_cast<QRadioButton*>(object));
    if (class_name == QLatin1String(VarComboBox::staticMetaObject.className()))
        return new AccessibleChoiceBox(static_cast<VarComboBox*>(object));
    if (class_name == QLatin1String(ConnectionDot::staticMetaObject.className()))
        return new AccessibleConnectionDot(static_cast<ConnectionDot*>(object));
    return nullptr;
}

// Enter and Return press a focused push button, as Space does. Qt gives them to buttons only in
// dialogs, through auto-default buttons, which also draw as the dialog's default button once
// focused; here the key presses the button and changes nothing of its look. A held key presses
// once.
class EnterPressesButton : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
        return true;
    }
};

// The layout that holds the widget itself, searched from layout down.
QLayout* layout_holding(QLayout* layout, QWidget* widget) {
    if (!layout) return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return layout;
        if (QLayout* found = layout_holding(item->layout(), widget)) return found;
    }
    return nullptr;
}

// The first widget next to the control in its row, before it (step -1) or after it (step +1),
// when that widget is a label; spacing in between is passed over. The tabs keep their labels
// only in their layouts, so this is where the label beside a control is found.
QLabel* label_beside(QWidget* control, int step) {
    QLayout* layout = layout_holding(control->parentWidget()->layout(), control);
    if (!layout) return nullptr;
    const int index = layout->indexOf(control);
    QWidget* neighbour = nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        for (int c = column + step; !neighbour && c >= 0 && c < grid->columnCount(); c += step)
            if (QLayoutItem* item = grid->itemAtPosition(row, c)) neighbour = item->widget();
    } else {
        for (int i = index + step; !neighbour && i >= 0 && i < layout->count(); i += step)
            neighbour = layout->itemAt(i)->widget();
    }
    return qobject_cast<QLabel*>(neighbour);
}

}  // namespace

void Q47App::install_accessible_kinds() {
    // Installed once for the program: the toolkit keeps each factory only once.
    QAccessible::installFactory(window_accessible);
}

void Q47App::bind_accessibility() {
    // Every control in reading order: the header, the tab bar, then each page top to bottom, its
    // left column before its right. The name is what a screen reader calls the control; none
    // where its own visible text names it.
    struct Control {
        QWidget* widget;
        QString name = {};
    };
    std::vector<Control> controls{
        {header_.port_combo, QStringLiteral("Serial port")},
        {header_.connect_button},
        {header_.disconnect_button},
        {header_.write_all_button},
        {header_.refresh_ports_button},
        {header_.connection_dot, QStringLiteral("Connection indicator")},
        {tabs_->tabBar()},  // named after the selected tab
    };
    for (const auto& [widget, name] : settings_page_->controls_in_reading_order())
        controls.push_back({widget, name});
    for (const auto& [widget, name] : gps_page_->controls_in_reading_order())
        controls.push_back({widget, name});
    for (const auto& [widget, name] : firmware_page_->controls_in_reading_order())
        controls.push_back({widget, name});

    auto* enter_presses = new EnterPressesButton(this);
    QWidget* previous = nullptr;
    for (const Control& control : controls) {
        QWidget* widget = control.widget;
        if (!control.name.isEmpty()) widget->setAccessibleName(control.name);
        // A label just before an entry or a choice box names it.
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget))
            if (QLabel* label = label_beside(widget, -1)) label->setBuddy(widget);
        if (qobject_cast<QPushButton*>(widget)) widget->installEventFilter(enter_presses);
        // Tab follows the table; the indicator and the progress bars only show. Tab reaches the
        // tab bar through the tab widget, which hands its focus on to the bar: were the bar linked
        // alone, the tab widget would stay a stop of its own after the last page's controls.
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previous)
                QWidget::setTabOrder(previous, widget == tabs_->tabBar() ? tabs_ : widget);
            previous = widget;
        }
    }

    // The tab bar's scroll arrows (shown where the tabs do not fit) are no Tab stops: the arrow
    // keys move along the tabs.
    for (QWidget* arrow : tabs_->tabBar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        arrow->setFocusPolicy(Qt::NoFocus);

    // The help the pointer gets from a tooltip, a screen reader gets as the description.
    for (const ToolTip* tip : tooltips_) tip->widget()->setAccessibleDescription(tip->text());

    // The pictures: the logo says the program's name, as its fallback text does; the hero picture
    // says what it shows, unless its fallback text shows instead.
    header_.logo_label->setAccessibleName(QStringLiteral("Q47 DPV"));
    if (!header_.hero_label->pixmap().isNull())
        header_.hero_label->setAccessibleName(
            QStringLiteral("A diver above the bow of a shipwreck"));
}

}  // namespace q47
