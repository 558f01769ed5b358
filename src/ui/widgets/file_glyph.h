#pragma once

#include "ui/theme/icons.h"

#include <QWidget>

namespace quorvel {

// ".gz" for "backup.tar.gz", "" for "README" and ".bashrc": from the last dot of the last
// path segment, dot included, lower-cased; a dot that starts the segment begins none.
QString lowerExtensionOf(const QString &fileName);
// The icon of a file's type by its extension.
Icon iconForFileName(const QString &fileName);

// A tile in the file's tint with the icon of its type, painted into a rectangle.
void paintFileGlyph(QPainter &painter, const QRectF &rect, const QString &fileName);

// The same tile as a widget.
class FileGlyph : public QWidget
{
public:
    FileGlyph(const QString &fileName, int width, int height, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_fileName;
};

} // namespace quorvel
