// Base64 PNG decoding for the hero picture.
#include "app/picture_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstring>

namespace q47 {

DecodedPicture decode_png_base64(const char* base64) {
    DecodedPicture out;
    const char* data = base64 ? base64 : "";
    // The built-in text has no white space: it is decoded in place, without copies.
    QByteArray text = QByteArray::fromRawData(data, static_cast<qsizetype>(std::strlen(data)));
    if (text.contains(' ') || text.contains('\n') || text.contains('\r') || text.contains('\t')) {
        text = QByteArray(data);
        text.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        out.error = QStringLiteral("invalid base64 picture data");
        return out;
    }
    QByteArray bytes = decoded.decoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image = reader.read();
    if (image.isNull()) {
        out.error = reader.errorString();
        return out;
    }
    // A raster pixmap keeps a picture with alpha premultiplied; converting the image in place
    // here lets the pixmap take it over without copying it.
    if (image.hasAlphaChannel()) image.convertTo(QImage::Format_ARGB32_Premultiplied);
    out.image = std::move(image);
    return out;
}

}  // namespace q47
