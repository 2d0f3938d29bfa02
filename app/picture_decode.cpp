// Base64 PNG decoding for the hero picture.
#include "app/picture_decode.h"

#include <QByteArray>
#include <QRgb>
#include <QtEndian>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>

#ifdef Q47_HAVE_LIBPNG
#include <png.h>
#else
#include <QBuffer>
#include <QImageReader>
#endif

#include "resources/hero_image.h"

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
// libpng's own reader straight into the image's rows: no image format plugins are looked up, so
// the decode takes none of the toolkit's plugin locks and can run beside its start.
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

std::mutex hero_mutex;
std::optional<std::future<DecodedPicture>> hero_decode;  // guarded by hero_mutex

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

void start_hero_picture_decode() {
#ifdef Q47_HAVE_LIBPNG
    std::lock_guard lock(hero_mutex);
    if (hero_decode) return;
    hero_decode =
        std::async(std::launch::async, [] { return decode_png_base64(HERO_IMAGE_BASE64); });
#endif
    // Without libpng the toolkit's reader decodes, and it may only run once the QApplication
    // exists: the window then decodes the picture itself.
}

DecodedPicture take_hero_picture() {
    std::optional<std::future<DecodedPicture>> started;
    {
        std::lock_guard lock(hero_mutex);
        started.swap(hero_decode);
    }
    if (started) return started->get();
    return decode_png_base64(HERO_IMAGE_BASE64);
}

}  // namespace q47
