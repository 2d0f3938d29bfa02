// The window's tab set. A text that changes inside a page (a status line, a version readout)
// makes every layout above it ask again for its size, up to the tab set; QTabWidget answers that
// request by repainting all of itself. Here a request that leaves the tab set's own sizes as they
// were is answered by nothing, so such a change repaints only the widgets it touched.
#pragma once

#include <QSize>
#include <QTabWidget>

namespace q47 {

class Notebook : public QTabWidget {
    Q_OBJECT
  public:
    explicit Notebook(QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;

  private:
    struct Sizes {
        QSize hint, minimum, bar_hint, bar_minimum;
        bool operator==(const Sizes&) const = default;
    };
    Sizes sizes() const;

    bool sizes_known_ = false;
    Sizes last_sizes_;
};

}  // namespace q47
