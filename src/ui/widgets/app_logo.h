#pragma once

#include <QPixmap>
#include <QWidget>

namespace quorvel {

// The brand mark: a rounded square with two shapes cut out of it, in the colour drawn on the
// accent. It never changes, so it is painted once per size and kept.
class QuorvelLogo : public QWidget
{
public:
    explicit QuorvelLogo(int size, QWidget *parent = nullptr);
    static QPainterPath markPath(); // in its 160 by 160 design box

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_cache;
};

// The mark on an accent plate with rounded corners.
class QuorvelLogoPlate : public QWidget
{
public:
    explicit QuorvelLogoPlate(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
