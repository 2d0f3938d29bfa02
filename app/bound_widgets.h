// Widgets bound to displayed values: each shows its value live and, where the user can edit it,
// writes the user's edit back. Programmatic changes flow value -> widget only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QProgressBar>
#include <QRadioButton>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/observable.h"

namespace q47 {

// A read-only combo box whose shown text is a StringVar. Like a read-only entry with a drop-down
// list, it shows its value even when the value is not (or no longer) among the choices.
class VarComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit VarComboBox(StringVar* var, QWidget* parent = nullptr);

    // Replaces the choices; the shown text stays the value's text. A choice in `gone` is offered
    // as no longer present: its item reads "{name} (not present)", and choosing it still gives
    // the name.
    void set_choices(const QStringList& choices, const QStringList& gone = {});
    // The choices' names, and those among them offered as gone.
    QStringList choices() const;
    QStringList gone_choices() const;
    static inline const QString GONE_NOTE = QStringLiteral(" (not present)");
    // Width for this many average characters, like a width given in characters.
    void set_width_chars(int chars);

  private:
    static constexpr int GONE_ROLE = Qt::UserRole + 1;
    void show_value();

    StringVar* var_;
};

// Radio buttons that share one StringVar: the button whose value equals the var's text is
// selected, none when no button matches. A click sets the var, then runs the group's action.
class RadioGroup : public QObject {
    Q_OBJECT
  public:
    explicit RadioGroup(StringVar* var, QObject* parent = nullptr);

    QRadioButton* add(QRadioButton* button, const QString& value);
    void set_action(std::function<void()> action) { action_ = std::move(action); }
    QRadioButton* button_for(const QString& value) const;
    const std::vector<std::pair<QRadioButton*, QString>>& buttons() const { return buttons_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_value();
    // Moves the focus to the group's next (or previous) enabled button, selecting it when the
    // button it leaves is the selected one; stops at the group's ends.
    void move_focus(QRadioButton* from, bool forward);

    StringVar* var_;
    std::vector<std::pair<QRadioButton*, QString>> buttons_;
    std::function<void()> action_;
};

void bind_label(QLabel* label, StringVar* var);
void bind_line_edit(QLineEdit* edit, StringVar* var);
void bind_progress(QProgressBar* bar, IntVar* var);
// Fixed width of a line edit given in characters.
void set_width_chars(QLineEdit* edit, int chars);

}  // namespace q47
