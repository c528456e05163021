#include "imaging/pixels/Targa.h"

#include <cstring>

namespace vekImage {

namespace {

constexpr int kTargaHeaderSize = 18;
constexpr int kMaxSide = 0xFFFF;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";

void putLe16(char* at, int value)
{
    at[0] = char(value & 0xFF);
    at[1] = char((value >> 8) & 0xFF);
}

} // namespace

QByteArray encodeTarga(const QImage& image)
{
    if (image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide)
        return {};
    // Unpremultiplied, so a translucent pixel keeps its colour rather than blending to black.
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    const int width = rgb.width();
    const int height = rgb.height();
    const qsizetype rowBytes = qsizetype(width) * 3;

    QByteArray bytes(kTargaHeaderSize + rowBytes * height + 26, '\0');
    char* header = bytes.data();
    header[2] = 2; // uncompressed true colour
    putLe16(header + 12, width);
    putLe16(header + 14, height);
    header[16] = 24;   // bits per pixel
    header[17] = 0x20; // first row is the top row, no alpha bits

    char* out = header + kTargaHeaderSize;
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            *out++ = char(qBlue(row[x]));
            *out++ = char(qGreen(row[x]));
            *out++ = char(qRed(row[x]));
        }
    }
    // Footer: no extension or developer area, then the signature with its dot and terminator.
    std::memcpy(out + 8, kFooterSignature, sizeof kFooterSignature);
    return bytes;
}

} // namespace vekImage
