#pragma once

#include "ui/theme/icons.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace quorvel {

// The search picture: three faint rings, a glowing dot orbiting the middle one once every
// 18 s, and a tile with an icon in the centre, with an optional caption along the bottom.
//
// Everything but the dot is painted once per size into cached images (the caption too, as it
// lies over the dot's path); a frame only repaints the strip of the dot's path it moved
// through. The clock runs only while the radar is visible and the system allows animations.
class Radar : public QWidget
{
public:
    static constexpr int turnMs = 18000;
    static constexpr int frameMs = 33;

    Radar(Icon icon, int height, std::optional<QString> caption, int coreSide, QWidget *parent = nullptr);

    // The value of the turn, 0 to 1, and where the dot is for it in a ring square of side s.
    double turn() const { return m_turn; }
    void setTurn(double turn);
    static QPointF dotPosition(double turn, QPointF center, double side);
    bool isMoving() const { return m_timer.isActive(); }
    void setCaption(std::optional<QString> caption);
    const std::optional<QString> &caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    void renderBackground();
    void renderCaption();
    QRectF captionStrip() const;
    QRectF dotBounds(double turn) const;
    double ringSide() const { return 1.55 * height(); }

    Icon m_icon;
    std::optional<QString> m_caption;
    int m_coreSide;
    double m_turn = 0;
    double m_turnAtStart = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QPixmap m_background;
    QPixmap m_glow;
    QPixmap m_captionStrip;
};

} // namespace quorvel
