// Decoding of a PNG picture held as base64 text into an image that a pixmap takes over as it is.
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
