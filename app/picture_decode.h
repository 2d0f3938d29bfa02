// Decoding of a PNG picture held as base64 text. It uses no widget and no pixmap, so it may run on
// any thread: the window starts the built-in hero picture's decode on a thread of its own while it
// builds its widgets, and only wraps the result in a pixmap on the UI thread.
#pragma once

#include <QImage>
#include <QString>

namespace q47 {

struct DecodedPicture {
    QImage image;   // null when decoding failed
    QString error;  // why it failed
};

// Decodes base64 text of a PNG (white space in the text is ignored) into an image in the format a
// pixmap on the raster engine keeps, so making the pixmap copies nothing.
DecodedPicture decode_png_base64(const char* base64);

}  // namespace q47
