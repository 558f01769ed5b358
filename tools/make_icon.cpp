// The program's icon, drawn by the same widget as the logo in the window. Runs offscreen
// (QT_QPA_PLATFORM=offscreen).
//
//   make-icon FILE.ico [PNG_FOLDER]   every size Windows asks of an application; with
//                                     PNG_FOLDER also each size as a PNG to look at
//   make-icon --hicolor FOLDER        the sizes of a Linux desktop's icon theme, as
//                                     FOLDER/NxN/apps/quorvel-send.png
//
// Sizes up to 48 are stored as 32-bit bitmaps, which every part of the system reads; 256 as a
// PNG, which is what the system expects there and a fraction of the size.

#include "ui/widgets/app_logo.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int sides[] = {16, 24, 32, 48, 256};
constexpr int hicolorSides[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
constexpr int firstPngSide = 256;

QImage drawLogo(int side)
{
    quorvel::QuorvelLogoPlate plate(side);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    plate.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A bitmap as an icon stores it: its header with twice the height (the colour rows and then
// the mask's), the rows bottom up in BGRA, and a transparency mask left clear because the
// alpha channel already says it.
QByteArray bitmapOf(const QImage &image)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const int side = image.width();
    const int maskRowBytes = ((side + 31) / 32) * 4;
    out << quint32(40) << qint32(side) << qint32(2 * side) << quint16(1) << quint16(32) << quint32(0)
        << quint32(side * side * 4 + maskRowBytes * side) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = side - 1; y >= 0; --y) {
        for (int x = 0; x < side; ++x) {
            const QRgb pixel = image.pixel(x, y);
            out << quint8(qBlue(pixel)) << quint8(qGreen(pixel)) << quint8(qRed(pixel)) << quint8(qAlpha(pixel));
        }
    }
    bytes.append(QByteArray(maskRowBytes * side, '\0'));
    return bytes;
}

QByteArray iconFile(const std::vector<QImage> &images)
{
    std::vector<QByteArray> entries;
    for (const QImage &image : images)
        entries.push_back(image.width() >= firstPngSide ? pngOf(image) : bitmapOf(image));

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // 256 does not fit a byte and is written as 0.
        const auto side = quint8(images[i].width() % 256);
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(entries[i].size())
            << offset;
        offset += quint32(entries[i].size());
    }
    for (const QByteArray &entry : entries)
        bytes.append(entry);
    return bytes;
}

int writeHicolor(const QDir &folder)
{
    for (const int side : hicolorSides) {
        const QString size = u"%1x%1/apps"_s.arg(side);
        const QString path = folder.filePath(size + u"/quorvel-send.png"_s);
        if (!folder.mkpath(size) || !drawLogo(side).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == u"--hicolor"_s)
        return writeHicolor(QDir(args.at(1)));
    if (args.isEmpty() || args.size() > 2) {
        std::fputs("usage: make-icon FILE.ico [PNG_FOLDER] | make-icon --hicolor FOLDER\n", stderr);
        return 2;
    }

    std::vector<QImage> images;
    for (const int side : sides)
        images.push_back(drawLogo(side));

    QFile file(args.at(0));
    if (!file.open(QIODevice::WriteOnly) || file.write(iconFile(images)) < 0 || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(0)));
        return 1;
    }
    if (args.size() == 2) {
        const QDir folder(args.at(1));
        for (const QImage &image : images) {
            const QString path = folder.filePath(u"logo-%1.png"_s.arg(image.width()));
            if (!image.save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
