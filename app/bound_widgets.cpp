// Bindings between displayed values and their widgets.
#include "app/bound_widgets.h"

#include <algorithm>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyle>

namespace q47 {

namespace {
int char_width(const QWidget* widget) {
    return QFontMetrics(widget->font()).horizontalAdvance('0');
}
}  // namespace

VarComboBox::VarComboBox(StringVar* var, QWidget* parent) : QComboBox(parent), var_(var) {
    setEditable(false);
    // Only the user's choice writes the value; choices set by the program never do.
    connect(this, &QComboBox::activated, this,
            [this](int index) { var_->set(itemData(index).toString()); });
    connect(var_, &ValueSignal::changed, this, [this] { show_value(); });
    show_value();
}

void VarComboBox::set_choices(const QStringList& choices, const QStringList& gone) {
    QSignalBlocker block(this);
    clear();
    for (const QString& choice : choices) {
        const bool is_gone = gone.contains(choice);
        addItem(is_gone ? choice + GONE_NOTE : choice, choice);
        setItemData(count() - 1, is_gone, GONE_ROLE);
    }
    show_value();
}

QStringList VarComboBox::choices() const {
    QStringList out;
    for (int i = 0; i < count(); ++i) out << itemData(i).toString();
    return out;
}

QStringList VarComboBox::gone_choices() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        if (itemData(i, GONE_ROLE).toBool()) out << itemData(i).toString();
    return out;
}

void VarComboBox::set_width_chars(int chars) {
    setMinimumContentsLength(chars);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VarComboBox::show_value() {
    QSignalBlocker block(this);
    const int index = findData(var_->get());
    // A text that is not a choice is shown as the empty selection's text.
    setPlaceholderText(index < 0 ? var_->get() : QString());
    setCurrentIndex(index);
}

RadioGroup::RadioGroup(StringVar* var, QObject* parent) : QObject(parent), var_(var) {
    connect(var_, &ValueSignal::changed, this, [this] { show_value(); });
}

QRadioButton* RadioGroup::add(QRadioButton* button, const QString& value) {
    // The value alone decides which button shows selected, so Qt's own exclusivity is off.
    button->setAutoExclusive(false);
    buttons_.emplace_back(button, value);
    button->installEventFilter(this);
    connect(button, &QRadioButton::clicked, this, [this, value] {
        var_->set(value);
        show_value();  // a click on the selected button must leave it selected
        if (action_) action_();
    });
    show_value();
    return button;
}

QRadioButton* RadioGroup::button_for(const QString& value) const {
    for (const auto& [button, v] : buttons_)
        if (v == value) return button;
    return nullptr;
}

void RadioGroup::show_value() {
    // The group is one Tab stop, as a platform radio group is: its selected button, or its first
    // while none is selected; the arrow keys move inside it.
    QRadioButton* tab_stop = buttons_.empty() ? nullptr : buttons_.front().first;
    for (const auto& [button, value] : buttons_) {
        QSignalBlocker block(button);
        button->setChecked(value == var_->get());
        if (value == var_->get()) tab_stop = button;
    }
    for (const auto& [button, value] : buttons_) {
        const Qt::FocusPolicy policy = button->focusPolicy();
        button->setFocusPolicy(button == tab_stop ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                  : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

bool RadioGroup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return QObject::eventFilter(watched, event);
    auto* button = qobject_cast<QRadioButton*>(watched);
    switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Right:
            move_focus(button, true);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Left:
            move_focus(button, false);
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

void RadioGroup::move_focus(QRadioButton* from, bool forward) {
    const auto at = std::find_if(buttons_.begin(), buttons_.end(),
                                 [from](const auto& entry) { return entry.first == from; });
    if (at == buttons_.end()) return;
    const auto index = static_cast<std::ptrdiff_t>(at - buttons_.begin());
    const auto count = static_cast<std::ptrdiff_t>(buttons_.size());
    for (std::ptrdiff_t i = index + (forward ? 1 : -1); i >= 0 && i < count;
         i += forward ? 1 : -1) {
        QRadioButton* next = buttons_[static_cast<std::size_t>(i)].first;
        if (!next->isEnabled() || !next->isVisibleTo(next->window())) continue;
        const bool select = from->isChecked();
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        if (select) next->click();
        return;
    }
}

void bind_label(QLabel* label, StringVar* var) {
    label->setText(var->get());
    var->on_change(label, [label](const QString& text) { label->setText(text); });
}

void bind_line_edit(QLineEdit* edit, StringVar* var) {
    edit->setText(var->get());
    QObject::connect(edit, &QLineEdit::textEdited, var,
                     [var](const QString& text) { var->set(text); });
    var->on_change(edit, [edit](const QString& text) {
        if (edit->text() != text) edit->setText(text);
    });
}

void bind_progress(QProgressBar* bar, IntVar* var) {
    bar->setRange(0, 100);
    bar->setValue(var->get());
    var->on_change(bar, [bar](int value) {
        // QProgressBar::setValue repaints at once, so a transfer that steps the value many times
        // between two frames would draw and send each step to the screen. With updates held off
        // for the call, the step is drawn with the window's next frame, once for all the steps
        // taken since the last one.
        bar->setUpdatesEnabled(false);
        bar->setValue(value);
        bar->setUpdatesEnabled(true);
    });
}

void set_width_chars(QLineEdit* edit, int chars) {
    const QMargins m = edit->textMargins();
    const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    edit->setFixedWidth(chars * char_width(edit) + m.left() + m.right() + frame + 4);
}

}  // namespace q47
