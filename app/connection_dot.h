// The header's connection indicator: a 16 x 16 canvas with one filled circle, green when connected
// and grey when not.
#pragma once

#include <QColor>
#include <QWidget>

namespace q47 {

class ConnectionDot : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionDot(QWidget* parent = nullptr);

    void set_connected(bool connected);
    bool connected() const { return connected_; }
    QColor color() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool connected_ = false;
};

}  // namespace q47
