#pragma once

#include <QWidget>

namespace quorvel {

// One line of plain text cut with an ellipsis when it does not fit; the whole text is the
// tooltip.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    ElidedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // Left-aligned and cut at the end unless told otherwise; a path is better cut in the middle.
    void setAlignment(Qt::Alignment alignment);
    void setElideMode(Qt::TextElideMode mode);
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    Qt::TextElideMode m_elide = Qt::ElideRight;
};

} // namespace quorvel
