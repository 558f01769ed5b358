#pragma once

#include "ui/widgets/promo_art.h"

#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

class QPushButton;

namespace quorvel {

class SquareIconButton;

// The creative at position |n| mod 4: the home screen passes the settings' start counter.
PromoCreative promoCreativeForRotation(int n);
// The three lines of copy of a creative.
QStringList promoCopyLines(PromoCreative creative);

// The slim banner for the maker's VPN along the bottom of the window: an animated picture,
// a line of copy changing every 4 s, a button to the product page and a close button. It
// moves only while the window is in front and the system allows animations; the picture's
// clock starts again from 0 each time.
//
// A frame repaints only the picture's strip: the picture, then everything over it and around
// it (the shade, the copy, the rounded corners) from one image rendered again only when the
// copy, the size or the closing changes.
class PromoBanner : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cardHeight = 80;
    static constexpr int compactCardHeight = 92;
    static constexpr int maxArtWidth = 430;
    static constexpr int rotationMs = 4000;
    static constexpr int collapseMs = 300;

    PromoBanner(PromoCreative creative, bool compact, QWidget *parent = nullptr);
    ~PromoBanner() override;

    // The largest size from 15 down to 12 at which line fits width in two lines, else 11.
    static int fittedFontSize(const QString &line, double width);

    void setClosed(bool closed);
    bool isClosed() const { return m_closed; }
    void setMotionAllowed(bool allowed);
    bool isMoving() const { return m_ticker.isActive(); }
    int copyIndex() const { return m_copyIndex; }
    double pictureTime() const { return m_time; }
    QRectF artRect() const;
    QPushButton *moreButton() const { return m_more; }
    bool isRotatingCopy() const { return m_rotation.isActive(); }
    // The next line of copy, wrapping after the last; the 4-second timer calls it.
    void showNextLine();
    // Opens the product page on the maker's site in the browser.
    void openPromo();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyMotion();
    void tick();
    void applyCollapse(double value);
    QRectF cardRect() const;
    void paintCopy(QPainter &painter, const QRectF &box);
    void paintDots(QPainter &painter, QPointF origin);
    void renderOverlay();
    void invalidateOverlay();
    double contentOpacity() const;
    int fullHeight() const;

    PromoCreative m_creative;
    QStringList m_lines;
    std::unique_ptr<PromoArtPainter> m_art;
    bool m_compact;
    bool m_closed = false;
    bool m_motionAllowed;
    int m_copyIndex = 0;
    int m_previousIndex = 0;
    double m_time = 0;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    QTimer m_rotation;
    QVariantAnimation m_crossFade;
    QVariantAnimation m_collapse;
    double m_collapseValue = 0;
    QImage m_overlay; // all but the picture, with a hole where the picture shows
    bool m_overlayValid = false;
    QPushButton *m_more = nullptr;
    SquareIconButton *m_close = nullptr;
    QWidget *m_watchedWindow = nullptr;
};

} // namespace quorvel
