#pragma once

#include <QImage>
#include <QSize>

#include <memory>

class QPainter;

namespace quorvel {

// The banner's animated pictures. Each paints one frame for the time t (seconds since its
// clock started) into a W by H area. Blurred shapes are rendered once per size into cached
// images and only moved, turned and scaled per frame: a blur commutes with those, so the
// frame costs a few image draws.
class PromoArtPainter
{
public:
    virtual ~PromoArtPainter() = default;
    virtual void paint(QPainter &painter, QSize size, double t) = 0;
    // How often a new frame is worth painting: about as often as the sharpest moving edge
    // travels a pixel, so that slow pictures cost fewer frames and still move smoothly.
    virtual int frameMs() const { return 33; }

    // ((t + delay) / period) mod 1: a saw from 0 to 1.
    static double loop(double t, double period, double delay = 0);
    // A smooth swing from 0 to 1 and back every two periods.
    static double alternate(double t, double period, double delay = 0);
    static double easeInOut(double x);
};

class AuroraArt;
class PortalArt;
class PrismArt;
class StreamsArt;

// A copy of image blurred with a Gaussian of sigma (three box passes each way).
QImage gaussianBlurred(QImage image, double sigma);

enum class PromoCreative { aurora, portal, prism, streams };
std::unique_ptr<PromoArtPainter> makePromoArt(PromoCreative creative);

} // namespace quorvel
