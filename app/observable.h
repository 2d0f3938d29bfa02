// Displayed values: small observable values that widgets show live. A value is set only on the UI
// thread (workers post a task instead), and every change is announced so bound widgets follow.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

namespace q47 {

// Debug builds catch a worker thread that sets a displayed value directly.
#define Q47_ASSERT_UI_THREAD(object)                                              \
    Q_ASSERT_X(QThread::currentThread() == (object)->thread(), "displayed value", \
               "set outside the UI thread")

class StringVar : public QObject {
    Q_OBJECT
  public:
    explicit StringVar(QString value = {}, QObject* parent = nullptr)
        : QObject(parent), value_(std::move(value)) {}

    const QString& get() const { return value_; }
    void set(const QString& value) {
        Q47_ASSERT_UI_THREAD(this);
        if (value == value_) return;
        value_ = value;
        emit changed(value_);
    }

  signals:
    void changed(const QString& value);

  private:
    QString value_;
};

class IntVar : public QObject {
    Q_OBJECT
  public:
    explicit IntVar(int value = 0, QObject* parent = nullptr) : QObject(parent), value_(value) {}

    int get() const { return value_; }
    void set(int value) {
        Q47_ASSERT_UI_THREAD(this);
        if (value == value_) return;
        value_ = value;
        emit changed(value_);
    }

  signals:
    void changed(int value);

  private:
    int value_;
};

class BoolVar : public QObject {
    Q_OBJECT
  public:
    explicit BoolVar(bool value = false, QObject* parent = nullptr)
        : QObject(parent), value_(value) {}

    bool get() const { return value_; }
    void set(bool value) {
        Q47_ASSERT_UI_THREAD(this);
        if (value == value_) return;
        value_ = value;
        emit changed(value_);
    }

  signals:
    void changed(bool value);

  private:
    bool value_;
};

}  // namespace q47
