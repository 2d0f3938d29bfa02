// Readies a window's pixel buffer for its first frame.
#pragma once

class QWidget;

namespace q47 {

// Call right after showing a top-level window. Where the window paints into a buffer of its own
// (the raster backing store), the buffer is created now at the window's size and, on Linux, all
// of its pages are mapped with one system call. The first frame then writes into memory that is
// already there, instead of taking one page fault per 4 KiB of the window (about 1200 of them for
// the main window), and the work happens while the display is still mapping the window.
void prepare_first_frame(QWidget& window);

}  // namespace q47
