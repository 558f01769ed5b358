#pragma once

#include "ui/theme/icons.h"

#include <QAbstractButton>
#include <QImage>
#include <QVariantAnimation>

namespace quorvel {

// A rounded square holding an icon at 0.45 of its side, with a tooltip and a press tint.
// The look of a SquareIconButton, also for buttons painted inside list rows.
void paintSquareButton(QPainter &painter, const QRect &rect, Icon icon, const QColor &fill, bool hovered, bool held);

// Its look is kept as an image per state: it may sit on a moving picture that has it
// repainted every frame.
class SquareIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    SquareIconButton(Icon icon, const QString &tooltip, int side, QColor fill = Qt::transparent,
                     QWidget *parent = nullptr);
    Icon icon() const { return m_icon; }
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    int m_side;
    QColor m_fill;
    QImage m_look;
    int m_lookState = -1; // hovered, held and ringed, as bits
};

// The switch of the settings and the log window, painted in the theme's colours.
class ToggleSwitch : public QAbstractButton
{
public:
    struct Colors
    {
        QColor trackOn;
        QColor thumbOn;
        QColor trackOff;
        QColor thumbOff;
    };
    static Colors settingsColors();

    explicit ToggleSwitch(bool on, Colors colors = settingsColors(), QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Colors m_colors;
    double m_position; // 0 off .. 1 on, animated
    QVariantAnimation m_animation;
};

} // namespace quorvel
