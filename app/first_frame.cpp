// Pre-mapping of a window's backing store.
#include "app/first_frame.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintDevice>
#include <QWidget>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace q47 {

void prepare_first_frame(QWidget& window) {
    QBackingStore* store = window.backingStore();
    if (!store) return;
    // The repaint that follows finds the buffer at the window's size and keeps it.
    if (store->size() != window.size()) store->resize(window.size());
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    const auto* image = static_cast<const QImage*>(device);
    if (image->isNull()) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(image->constBits()) + image->sizeInBytes();
    // Only maps pages; their contents stay as they are. An older kernel refuses the advice, and
    // the pages are then mapped as the frame touches them, as without this call.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace q47
