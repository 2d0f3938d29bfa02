// Base64 PNG decoding for the hero picture.
#include "app/picture_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstring>
#include <optional>

namespace q47 {

namespace {

std::optional<QByteArray> decode_base64(const char* base64) {
    const char* data = base64 ? base64 : "";
    // The built-in text has no white space: it is decoded in place, without copies.
    QByteArray text = QByteArray::fromRawData(data, static_cast<qsizetype>(std::strlen(data)));
    if (text.contains(' ') || text.contains('\n') || text.contains('\r') || text.contains('\t')) {
        text = QByteArray(data);
        text.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return decoded.decoded;
}

DecodedPicture decode_png(QByteArray bytes) {
    DecodedPicture out;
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

}  // namespace

DecodedPicture decode_png_base64(const char* base64) {
    const std::optional<QByteArray> bytes = decode_base64(base64);
    if (!bytes) {
        DecodedPicture out;
        out.error = QStringLiteral("invalid base64 picture data");
        return out;
    }
    return decode_png(*bytes);
}

}  // namespace q47
