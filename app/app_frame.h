// A frame in the App style (the window background) that paints its own background. Qt paints
// every widget under a transparent one first; a frame that declares itself opaque is left out of
// its parents' painting, so the large nested App frames of the window fill each pixel once
// instead of once per level (root, outer frame, body, column, tab page).
#pragma once

#include <QFrame>

namespace q47 {

class AppFrame : public QFrame {
    Q_OBJECT
  public:
    explicit AppFrame(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace q47
