/*
 * Turns a file name into a tinted tile with a type icon. The lower-cased extension decides both
 * tint and icon, so the name alone matters and the file is not opened. The widget only stores a
 * name and hands its rectangle to the painting function.
 */
#include "ui/widgets/file_glyph.h"

#include "ui/theme/app_colors.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace quorvel {

QString lowerExtensionOf(const QString &fileName)
{
    // Cutting at both separators keeps a folder's dot out: "dir.d\README" becomes "README", which
    // has no extension.
    const QString segment = fileName.section(u'/', -1).section(u'\\', -1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    // Above 0 rules out both a missing dot, -1, and a leading one, 0.
    return dot > 0 ? segment.mid(dot).toLower() : QString();
}

Icon iconForFileName(const QString &fileName)
{
    static const QStringList pictures = {u".jpg"_s, u".jpeg"_s, u".png"_s, u".gif"_s, u".heic"_s, u".webp"_s, u".bmp"_s};
    static const QStringList films = {u".mp4"_s, u".mov"_s, u".avi"_s, u".mkv"_s, u".webm"_s};
    static const QStringList archives = {u".zip"_s, u".rar"_s, u".7z"_s, u".tar"_s, u".gz"_s, u".apk"_s};
    const QString extension = lowerExtensionOf(fileName);
    if (pictures.contains(extension))
        return Icon::picture;
    if (films.contains(extension))
        return Icon::film;
    if (archives.contains(extension))
        return Icon::zippedFolder;
    if (extension == u".pdf"_s)
        return Icon::pdfDocument;
    return Icon::document;
}

void paintFileGlyph(QPainter &painter, const QRectF &rect, const QString &fileName)
{
    const QColor tint = AppColors::fileTintFor(lowerExtensionOf(fileName));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::withOpacity(tint, 0.09));
    painter.drawRoundedRect(rect, 10, 10);
    // Half of 19 is 9.5, so the icon stays centred at a fixed size whatever the tile measures.
    const QRectF icon(rect.center() - QPointF(9.5, 9.5), QSizeF(19, 19));
    paintIcon(painter, iconForFileName(fileName), icon, tint);
    painter.restore();
}

FileGlyph::FileGlyph(const QString &fileName, int width, int height, QWidget *parent)
    : QWidget(parent)
    , m_fileName(fileName)
{
    setFixedSize(width, height);
}

void FileGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFileGlyph(painter, QRectF(rect()), m_fileName);
}

} // namespace quorvel
