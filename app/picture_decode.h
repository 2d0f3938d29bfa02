// Decoding of a PNG picture held as base64 text into an image that a pixmap takes over as it is,
// and the early decode of the built-in hero picture.
#pragma once

#include <QImage>
#include <QString>

namespace q47 {

struct DecodedPicture {
    QImage image;   // null when decoding failed
    QString error;  // why it failed
};

// Decodes base64 text of a PNG (white space in the text is ignored) into an image in the format a
// pixmap on the raster engine keeps, so making the pixmap copies nothing. Uses no widget, pixmap
// or plugin, so it may run on any thread, also before the QApplication exists.
DecodedPicture decode_png_base64(const char* base64);

// Starts decoding the built-in hero picture on a thread of its own. A program calls it first thing
// in main(), so the decode runs while the toolkit starts; the window then finds the picture ready.
void start_hero_picture_decode();

// The built-in hero picture: the early decode's result when one was started and not yet taken
// (waiting for it if it still runs), otherwise decoded now.
DecodedPicture take_hero_picture();

}  // namespace q47
