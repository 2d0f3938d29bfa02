// Displayed values: small observable values that widgets show live. A value is set only on the UI
// thread (workers post a task instead), and every change is announced so bound widgets follow.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <type_traits>
#include <utility>

namespace q47 {

// Debug builds catch a worker thread that sets a displayed value directly.
#define Q47_ASSERT_UI_THREAD(object)                                              \
    Q_ASSERT_X(QThread::currentThread() == (object)->thread(), "displayed value", \
               "set outside the UI thread")

// What a displayed value announces: moc makes no template a QObject, so the change signal lives
// in this base and the value's type in the template below.
class ValueSignal : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    void changed();
};

// One displayed value of type T (a text, a number, a tick). Setting the value it already holds
// announces nothing, so a widget that writes its own value back does not loop.
template <class T>
class Value : public ValueSignal {
  public:
    explicit Value(T value = {}, QObject* parent = nullptr)
        : ValueSignal(parent), value_(std::move(value)) {}

    const T& get() const { return value_; }
    void set(const T& value) {
        Q47_ASSERT_UI_THREAD(this);
        if (value == value_) return;
        value_ = value;
        emit changed();
    }

    // Calls f(new value), or f() when it takes nothing, after each change, for as long as
    // context exists.
    template <class F>
    QMetaObject::Connection on_change(const QObject* context, F f) {
        return connect(this, &ValueSignal::changed, context, [this, f]() mutable {
            if constexpr (std::is_invocable_v<F&, const T&>)
                f(value_);
            else
                f();
        });
    }

  private:
    T value_;
};

using StringVar = Value<QString>;
using IntVar = Value<int>;
using BoolVar = Value<bool>;

}  // namespace q47
