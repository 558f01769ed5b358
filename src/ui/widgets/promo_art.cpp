/*
 * Paints four looping banner pictures and holds the blur behind their soft shapes. All motion is
 * computed from the time passed to paint, so a frame depends on that time and the size alone; the
 * members are just caches of finished images. A shape goes through renderSprite, which draws it
 * once, blurs it with gaussianBlurred and notes where its origin landed, and paint then moves the
 * painter and copies the result. Backgrounds with a radial gradient go through StillLayer in the
 * same spirit. makePromoArt picks the picture and hands its ownership to the caller.
 */
#include "ui/widgets/promo_art.h"

#include <QConicalGradient>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel {

namespace {

constexpr double pi = std::numbers::pi;

// std::fmod keeps the sign of its first argument, which is negative early on when a delay is
// negative. Adding the modulus brings the phase back into range: -0.286 with modulus 1 becomes
// 0.714.
double positiveMod(double value, double modulus)
{
    const double result = std::fmod(value, modulus);
    return result < 0 ? result + modulus : result;
}

// One blurred shape: its image and where the shape's own origin lies in it.
struct Sprite
{
    QImage image;
    // Distance from the image's top left corner to the shape's own 0,0. draw() subtracts it, so
    // turning and scaling the painter happen around the shape's origin and not around the image
    // corner.
    QPointF origin;

    // Draws the sprite with its origin at the painter's current origin.
    void draw(QPainter &painter) const { painter.drawImage(-origin, image); }
};

// Renders draw() (in shape coordinates around 0,0, within bounds) blurred with sigma, and
// optionally the same drawing again sharp on top.
template<typename Draw>
Sprite renderSprite(QRectF bounds, double sigma, Draw draw, bool sharpOnTop = false)
{
    // The margin must hold the whole spread of the blur, or the glow would end in a straight edge.
    // For sigma 12 it is 38 px, while three box passes of radius 12 reach 36 px.
    const double margin = std::ceil(3 * sigma) + 2;
    const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
    // toSize() rounds and may round down, so one more pixel each way keeps the last fraction of
    // the area inside the image.
    QImage image(area.size().toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is moved into the blur. The flag
        // tells draw whether its result will be blurred, so a shape can use a broader stroke for
        // the glow than for the sharp pass.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-area.topLeft());
        draw(painter, true);
    }
    image = gaussianBlurred(std::move(image), sigma);
    if (sharpOnTop) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-area.topLeft());
        draw(painter, false);
    }
    return {image, -area.topLeft()};
}

// One box pass over count pixels read stride apart, written to out one after another.
void boxBlurLine(const QRgb *in, int stride, QRgb *out, int count, int radius)
{
    const int window = 2 * radius + 1;
    // A running sum per channel makes the cost independent of the radius. Averaging the channels
    // separately is right only for premultiplied pixels; otherwise the colour of transparent
    // pixels would bleed into the edges.
    std::array<long, 4> sum{};
    const auto add = [&sum](QRgb pixel, int sign) {
        sum[0] += sign * qAlpha(pixel);
        sum[1] += sign * qRed(pixel);
        sum[2] += sign * qGreen(pixel);
        sum[3] += sign * qBlue(pixel);
    };
    // Positions beyond either end repeat the edge pixel, so the window always holds 2 * radius + 1
    // samples. count must be at least 1 for the clamp to be valid.
    const auto at = [&](int i) { return in[std::clamp(i, 0, count - 1) * stride]; };
    for (int i = -radius; i <= radius; ++i)
        add(at(i), 1);
    for (int i = 0; i < count; ++i) {
        out[i] = qRgba(static_cast<int>(sum[1] / window), static_cast<int>(sum[2] / window),
                                static_cast<int>(sum[3] / window), static_cast<int>(sum[0] / window));
        // Slides the window from i to i + 1. The pixel leaving lies behind the one just written,
        // so in and out must not overlap: writing in place would subtract values already blurred.
        add(at(i + radius + 1), 1);
        add(at(i - radius), -1);
    }
}

// A layer that does not move, painted once per size and pixel ratio and then only copied:
// a gradient over the whole picture costs far more per frame than a copy.
class StillLayer
{
public:
    template<typename Draw>
    void paint(QPainter &painter, QSize size, Draw draw)
    {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Size and pixel ratio are the whole cache key. The draw function is not part of it, so
        // one StillLayer has to be given the same drawing on each call. At ratio 1.5 an area of
        // 600 by 100 is stored as 900 by 150 pixels and still painted in logical units.
        if (m_image.isNull() || m_size != size || m_image.devicePixelRatio() != ratio) {
            m_size = size;
            m_image = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
            m_image.setDevicePixelRatio(ratio);
            m_image.fill(Qt::transparent);
            QPainter layer(&m_image);
            layer.setRenderHint(QPainter::Antialiasing);
            draw(layer, QSizeF(size));
        }
        painter.drawImage(QPointF(0, 0), m_image);
    }

private:
    QImage m_image;
    QSize m_size;
};

// A radial gradient over the whole area from inner at its centre (given in shares of the
// width and height) to outer at stop of its reach (a share of the shorter side).
void paintRadialBackground(QPainter &painter, QSizeF area, QPointF centre, double reach, QRgb inner, double stop,
                           QRgb outer)
{
    // For an area of 600 by 100, centre (0.83, 0.6) and reach 0.85 give a circle of radius 85
    // around (498, 60). With stop 0.65 the outer colour is reached 55.25 px out and continues from
    // there over the rest.
    QRadialGradient background(QPointF(centre.x() * area.width(), centre.y() * area.height()),
                               reach * std::min(area.width(), area.height()));
    background.setColorAt(0, QColor::fromRgba(inner));
    background.setColorAt(stop, QColor::fromRgba(outer));
    painter.fillRect(QRectF(QPointF(0, 0), area), background);
}

QPainterPath closedPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    return path;
}

QPainterPath openPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    return path;
}

} // namespace

QImage gaussianBlurred(QImage image, double sigma)
{
    // With nothing to blur the image comes back as it is, in its own pixel format; past this point
    // the result is premultiplied ARGB32.
    if (sigma <= 0 || image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box blurs of this radius approximate a Gaussian of sigma.
    const double boxWidth = std::sqrt(4.0 * sigma * sigma + 1);
    // A box of width w has variance (w² - 1) / 12, so three of them match sigma² when w is the
    // root of 4 * sigma² + 1. Sigma 12 gives 24.02 and radius 12. A very small sigma still gets
    // radius 1.
    const int radius = std::max(1, static_cast<int>(std::lround((boxWidth - 1) / 2)));
    const int width = image.width();
    const int height = image.height();
    std::vector<QRgb> line(static_cast<size_t>(std::max(width, height)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            // Each row goes through the scratch line and back because boxBlurLine cannot work in
            // place. The line is sized for the longer side, so the columns below use it too.
            boxBlurLine(row, 1, line.data(), width, radius);
            std::copy_n(line.data(), width, row);
        }
        auto *bits = reinterpret_cast<QRgb *>(image.bits());
        // bytesPerLine() counts bytes and a pixel takes four, so this is the step in pixels from
        // one row to the next, which lets boxBlurLine walk down a column.
        const int stride = static_cast<int>(image.bytesPerLine() / 4);
        for (int x = 0; x < width; ++x) {
            boxBlurLine(bits + x, stride, line.data(), height, radius);
            for (int y = 0; y < height; ++y)
                bits[y * stride + x] = line[static_cast<size_t>(y)];
        }
    }
    return image;
}

double PromoArtPainter::loop(double t, double period, double delay)
{
    // A negative delay starts the loop part of the way through: at t = 0 with period 7 and delay
    // -2 the result is 5/7, about 0.714.
    return positiveMod((t + delay) / period, 1);
}

double PromoArtPainter::easeInOut(double x)
{
    // Built on the first call and kept, since this runs several times per frame. The control
    // points are those of the CSS ease-in-out curve, symmetric about 0.5; input outside 0 to 1
    // gives the end values.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

double PromoArtPainter::alternate(double t, double period, double delay)
{
    // The phase runs from 0 to 2 and its upper half is folded back, giving a triangle wave. With
    // period 10, t = 13 gives 1.3, which folds to 0.7 before easing.
    double m = positiveMod((t + delay) / period, 2);
    if (m > 1)
        m = 2 - m;
    return easeInOut(m);
}

class AuroraArt : public PromoArtPainter
{
public:
    // Soft blobs drifting some 15 px a second at most.
    int frameMs() const override { return 50; }

    void paint(QPainter &painter, QSize size, double t) override
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = size.width();
        const double h = size.height();
        painter.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(0xFF122823));
        if (size != m_size)
            prepare(size);
        for (size_t i = 0; i < blobs.size(); ++i) {
            const Blob &blob = blobs[i];
            const double a = alternate(t, blob.period, blob.delay);
            const QRectF box = boxOf(blob, w, h);
            painter.save();
            // As a goes from 0 to 1 the blob drifts from 13% of its width left of its box centre
            // to 8% right, and from 8% of its height below to 8% above. It turns from -18 to 20
            // degrees and grows from 0.9 to 1.15.
            painter.translate(box.center() + QPointF((0.21 * a - 0.13) * box.width(), (0.08 - 0.16 * a) * box.height()));
            painter.rotate(38 * a - 18);
            painter.scale(0.9 + 0.25 * a, 0.9 + 0.25 * a);
            m_sprites[i].draw(painter);
            painter.restore();
        }
    }

private:
    struct Blob
    {
        std::vector<std::pair<double, QRgb>> stops;
        double period, delay, hf, rf, tf, wf;
    };
    inline static const std::array<Blob, 3> blobs = {{
        {{{0, 0x8873E3A7}, {0.4, 0x4D3A9679}, {0.7, 0x003A9679}}, 13, 0, 1.9, -0.2, -0.5, 0.9},
        {{{0, 0x9967B9DA}, {0.65, 0x0067B9DA}}, 17, -7, 1.9, -0.34, 0.05, 0.75},
        {{{0, 0x6BC8F0A3}, {0.65, 0x00C8F0A3}}, 19, -3, 2.1, 0.04, -1, 0.5},
    }};

    static QRectF boxOf(const Blob &blob, double w, double h)
    {
        // wf and hf are the box's share of the area's width and height, tf its top, and rf the gap
        // to the right edge; a negative gap pushes it outside. At w = 600 the first blob is 540
        // wide and spans x from 180 to 720.
        const double width = blob.wf * w;
        return {w - blob.rf * w - width, blob.tf * h, width, blob.hf * h};
    }

    void prepare(QSize size)
    {
        m_size = size;
        m_sprites.clear();
        for (const Blob &blob : blobs) {
            const QRectF box = boxOf(blob, size.width(), size.height());
            const QRectF oval(-box.width() / 2, -box.height() / 2, box.width(), box.height());
            m_sprites.push_back(renderSprite(oval, 12, [&blob, oval](QPainter &p, bool) {
                // The gradient's radius is half the shorter side, and the last stop of each blob
                // is fully transparent. The visible glow is therefore round and ends before the
                // rim of a longer oval.
                QRadialGradient gradient(QPointF(0, 0), std::min(oval.width(), oval.height()) / 2);
                for (const auto &[stop, color] : blob.stops)
                    gradient.setColorAt(stop, QColor::fromRgba(color));
                p.setPen(Qt::NoPen);
                p.setBrush(gradient);
                p.drawEllipse(oval);
            }));
        }
    }

    QSize m_size;
    std::vector<Sprite> m_sprites;
};

class PortalArt : public PromoArtPainter
{
public:
    // The rims of the halos travel about 20 px a second.
    int frameMs() const override { return 50; }

    void paint(QPainter &painter, QSize size, double t) override
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = size.width();
        const double h = size.height();
        m_background.paint(painter, size, [](QPainter &p, QSizeF area) {
            paintRadialBackground(p, area, {0.83, 0.6}, 0.85, 0xFF20423C, 0.65, 0xFF0C1B1B);
        });
        // Halo diameters are fixed in pixels, so unlike the background these sprites need no
        // rebuild when the size changes.
        if (m_sprites.empty())
            prepare();
        const double x0 = 0.89 * w;
        for (size_t i = 0; i < halos.size(); ++i) {
            const Halo &halo = halos[i];
            const double turn = loop(t, halo.period) * 360 * (halo.backwards ? -1 : 1);
            painter.save();
            painter.setOpacity(halo.opacity);
            // At w = 600, x0 is 534. The first halo, of radius 82, is centred at 452, so its right
            // rim touches x0, as does that of the second one.
            painter.translate(x0 - halo.offset, h / 2);
            painter.rotate(turn);
            m_sprites[i].draw(painter);
            painter.restore();
        }
    }

private:
    struct Halo
    {
        double diameter, offset, period, opacity;
        bool backwards;
    };
    inline static const std::array<Halo, 3> halos = {{{164, 82, 28, 0.24, true},
                                                      {112, 56, 17, 1.0, false},
                                                      {74, 18, 23, 0.4, false}}};

    void prepare()
    {
        for (const Halo &halo : halos) {
            const double radius = halo.diameter / 2;
            // The pen for the glow is 5 wide and reaches 2.5 px beyond the radius; 3 px of room
            // contain it.
            const QRectF bounds(-radius - 3, -radius - 3, 2 * radius + 6, 2 * radius + 6);
            m_sprites.push_back(renderSprite(
                bounds, 5,
                [radius](QPainter &p, bool blurred) {
                    QConicalGradient sweep(QPointF(0, 0), -45); // turned by a quarter of pi
                    // The sweep ends on the colour it began with, so no seam shows where the
                    // circle closes.
                    const QRgb colors[] = {0xFF84E9C1, 0xFF659BC2, 0xFFC5FFF3, 0xFF183F3D, 0xFF84E9C1};
                    for (int i = 0; i < 5; ++i)
                        sweep.setColorAt(i / 4.0, QColor::fromRgba(colors[i]));
                    p.setPen(QPen(QBrush(sweep), blurred ? 5 : 2.5));
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(QPointF(0, 0), radius, radius);
                },
                true));
        }
    }

    StillLayer m_background;
    std::vector<Sprite> m_sprites;
};

class PrismArt : public PromoArtPainter
{
public:
    void paint(QPainter &painter, QSize size, double t) override
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = size.width();
        const double h = size.height();
        m_background.paint(painter, size, [](QPainter &p, QSizeF area) {
            paintRadialBackground(p, area, {0.85, 0.65}, 0.9, 0xFF433958, 0.7, 0xFF181625);
        });

        const double a = alternate(t, 10);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The facets use a square of 150 units. It is shrunk to 134 px and shifted so that its
        // point (75, 75) lands here, which puts its right side at 0.97 * w before turning. The
        // prism rises 10 px per swing and turns from -9 to 8 degrees.
        painter.translate(0.97 * w - 67, h / 2 + 5 - 10 * a);
        painter.rotate(17 * a - 9);
        painter.scale(134.0 / 150, 134.0 / 150);
        painter.translate(-75, -75);
        painter.setPen(Qt::NoPen);
        const QPainterPath outline = closedPath({{75, 7}, {134, 48}, {115, 119}, {65, 144}, {18, 90}, {33, 37}});
        painter.fillPath(outline, QColor::fromRgba(0x24B5ACE1));
        // Six triangles fan out from the shared point (87, 70), one per side of the outline, so
        // together they cover it.
        const std::pair<QPainterPath, QRgb> facets[] = {
            {closedPath({{75, 7}, {87, 70}, {134, 48}}), 0x33F3EEFF},
            {closedPath({{75, 7}, {87, 70}, {33, 37}}), 0x4DC2F5E2},
            {closedPath({{33, 37}, {87, 70}, {18, 90}}), 0x1CE5D6FF},
            {closedPath({{87, 70}, {115, 119}, {134, 48}}), 0x339FFBD3},
            {closedPath({{87, 70}, {65, 144}, {115, 119}}), 0x44E4D6FF},
            {closedPath({{18, 90}, {87, 70}, {65, 144}}), 0x556D8BCD},
        };
        for (const auto &[facet, color] : facets)
            painter.fillPath(facet, QColor::fromRgba(color));
        painter.strokePath(outline, QPen(QColor::fromRgba(0x88D7D4FF), 0.8));
        const QPen edge(QColor::fromRgba(0x66E5E6FF), 0.6);
        // Open paths, so each of the six inner edges is stroked once and the outline is not drawn
        // over again by translucent lines.
        for (const QPainterPath &line : {openPath({{75, 7}, {87, 70}, {134, 48}}), openPath({{33, 37}, {87, 70}, {18, 90}}),
                                         openPath({{87, 70}, {115, 119}}), openPath({{87, 70}, {65, 144}})})
            painter.strokePath(line, edge);
        painter.restore();

        // The gleam sweeping across, lightening what is under it.
        const double g = easeInOut(loop(t, 9));
        painter.save();
        painter.translate((1.2 * g - 0.6) * w, 0);
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        QLinearGradient gleam(QPointF(0, 0.2 * h), QPointF(w, 0.8 * h));
        gleam.setColorAt(0.44, Qt::transparent);
        gleam.setColorAt(0.5, QColor::fromRgba(0x22EBEDFF));
        gleam.setColorAt(0.56, Qt::transparent);
        // The rectangle is three times the area each way, so it still covers the picture at a
        // shift of 0.6 * w either way. Where the gleam is transparent, Screen leaves the picture
        // unchanged.
        painter.fillRect(QRectF(-w, -h, 3 * w, 3 * h), gleam);
        painter.restore();
    }

private:
    StillLayer m_background;
};

class StreamsArt : public PromoArtPainter
{
public:
    void paint(QPainter &painter, QSize size, double t) override
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = size.width();
        const double h = size.height();
        painter.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(0xFF0E2230));
        if (size != m_size)
            prepare(size);
        painter.save();
        painter.translate(1.05 * w, -0.7 * h);
        m_glow.draw(painter);
        painter.restore();
        for (size_t i = 0; i < streaks.size(); ++i) {
            const Streak &streak = streaks[i];
            const double m = loop(t, streak.period, streak.delay);
            painter.save();
            // Each streak climbs 70 px while moving right from 0.2 to 0.75 of the width. The
            // rotation below tilts its right end upwards, so it points roughly along its path.
            painter.translate((0.2 + 0.55 * m) * w, 35 - 70 * m + streak.row * h);
            painter.rotate(-23);
            m_sprites[i].draw(painter);
            painter.restore();
        }
    }

private:
    struct Streak
    {
        double row, period, delay, strength;
    };
    inline static const std::array<Streak, 5> streaks = {
        {{0.25, 5, 0, 0.8}, {0.5, 7, -2, 0.5}, {0.78, 9, -4, 1.0}, {0.1, 8, -6, 0.3}, {0.93, 6, -3, 0.4}}};

    void prepare(QSize size)
    {
        m_size = size;
        m_glow = renderSprite(QRectF(-85, -85, 170, 170), 12.5, [](QPainter &p, bool) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0x258FD3EA));
            p.drawEllipse(QPointF(0, 0), 85, 85);
        });
        m_sprites.clear();
        const double length = 1.3 * size.width();
        for (const Streak &streak : streaks) {
            const QRectF bar(-length / 2, -0.5, length, 1);
            m_sprites.push_back(renderSprite(
                bar, 3.5,
                [bar, streak](QPainter &p, bool) {
                    QLinearGradient along(bar.topLeft(), bar.topRight());
                    QColor color = QColor::fromRgba(0xCCA7E1FF);
                    // This replaces the alpha of the colour above: strength 0.5 gives 0.4. The
                    // light peaks at 0.72 of the bar and is gone at 0.55 and 0.92, so the bar's
                    // ends stay invisible.
                    color.setAlphaF(static_cast<float>(0.8 * streak.strength));
                    along.setColorAt(0.55, Qt::transparent);
                    along.setColorAt(0.72, color);
                    along.setColorAt(0.92, Qt::transparent);
                    p.fillRect(bar, along);
                },
                true));
        }
    }

    QSize m_size;
    Sprite m_glow;
    std::vector<Sprite> m_sprites;
};

std::unique_ptr<PromoArtPainter> makePromoArt(PromoCreative creative)
{
    switch (creative) {
    case PromoCreative::aurora:
        return std::make_unique<AuroraArt>();
    case PromoCreative::portal:
        return std::make_unique<PortalArt>();
    case PromoCreative::prism:
        return std::make_unique<PrismArt>();
    case PromoCreative::streams:
        return std::make_unique<StreamsArt>();
    }
    // Reached only for a value outside the enumerators; callers therefore get a painter for any
    // input.
    return std::make_unique<AuroraArt>();
}

} // namespace quorvel
