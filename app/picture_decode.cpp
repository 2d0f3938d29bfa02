// Base64 PNG decoding for the hero picture.
#include "app/picture_decode.h"

#include <QByteArray>
#include <QRgb>
#include <cstring>
#include <optional>

#ifdef Q47_HAVE_LIBPNG
#include <png.h>
#else
#include <QBuffer>
#include <QImageReader>
#endif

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

#ifdef Q47_HAVE_LIBPNG
// libpng's own reader straight into the image's rows. The toolkit's reader would first look through
// every image format plugin installed (opening each plugin file), which costs more than the decode.
DecodedPicture decode_png(const QByteArray& bytes) {
    DecodedPicture out;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(),
                                          static_cast<size_t>(bytes.size()))) {
        out.error = QString::fromUtf8(png.message);
        return out;
    }
    // ARGB32 keeps each pixel as one native-endian 32-bit word 0xAARRGGBB.
    png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
    if (image.isNull()) {
        png_image_free(&png);
        out.error = QStringLiteral("picture too large");
        return out;
    }
    if (!png_image_finish_read(&png, nullptr, image.bits(),
                               static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        out.error = QString::fromUtf8(png.message);
        return out;
    }
    // A raster pixmap keeps a picture with alpha premultiplied: done here, in place.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qPremultiply(row[x]);
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    out.image = std::move(image);
    return out;
}
#else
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
#endif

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
