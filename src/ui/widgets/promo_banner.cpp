/*
 * Shows a closable advertising banner as two layers: a moving picture below and a cached overlay
 * above, with a hole where the picture shows through. The ticker advances the time and repaints
 * the picture's area alone, while a change of text, fade or collapse goes through
 * invalidateOverlay and makes the next paintEvent render the overlay again. applyMotion decides
 * whether the timers run and is called whenever visibility, window state, permission or the closed
 * flag changes. Closing runs one animation whose value sets the height and the opacity of the
 * content and the buttons.
 */
#include "ui/widgets/promo_banner.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "platform/motion.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringBuilder>
#include <QTextLayout>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"promo"_s);

constexpr double copyLineHeight = 1.22;
constexpr int cardMarginX = 12;
constexpr int cardMarginY = 8;
constexpr int contentLeft = 18;

QFont copyFont(int pixelSize)
{
    return appFont(pixelSize, QFont::DemiBold, -0.4);
}

// The text laid out at width in lines; stops counting after limit lines.
QList<QTextLine> layOut(QTextLayout &layout, double width, int limit)
{
    QList<QTextLine> lines;
    layout.beginLayout();
    // Collects up to limit + 1 lines, so with limit 2 a result of three means that the text does
    // not fit. The lines refer to the layout's data, so the layout must outlive them.
    while (lines.size() <= limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

} // namespace

PromoCreative promoCreativeForRotation(int n)
{
    // The remainder is taken before abs, so even the lowest int stays in range: -5 gives -1, then
    // 1, the portal. The cast relies on the enum having exactly four values counted from 0.
    return static_cast<PromoCreative>(std::abs(n % 4));
}

QStringList promoCopyLines(PromoCreative creative)
{
    switch (creative) {
    case PromoCreative::aurora:
        return {u"Скорость без границ."_s, u"Приватность без компромиссов."_s, u"Ваш интернет работает на вас."_s};
    case PromoCreative::portal:
        return {u"Любимые сайты — ближе."_s, u"Больше места для ваших интересов."_s, u"Ваш интернет. Ваши маршруты."_s};
    case PromoCreative::prism:
        return {u"Меньше следов в сети."_s, u"Ваш путь принадлежит только вам."_s, u"Выбирайте направление сами."_s};
    case PromoCreative::streams:
        return {u"Ваш интернет. Ваши правила."_s, u"Скорость, которой можно доверять."_s, u"Приватность, которая работает."_s};
    }
    // An unknown value yields no lines; applyMotion then leaves the rotation stopped and the copy
    // is painted as an empty string.
    return {};
}

int PromoBanner::fittedFontSize(const QString &line, double width)
{
    // An unusable width, as before the first layout, gets the largest size without any measuring.
    if (!std::isfinite(width) || width <= 0)
        return 15;
    // The first size that wraps to at most two lines wins. At 15 two lines take 2 * 1.22 * 15 =
    // 36.6, within the 42 allowed. Text still too long at 12 falls to 11, where paintCopy may have
    // to elide it.
    for (const int size : {15, 14, 13, 12}) {
        QTextLayout layout(line, copyFont(size));
        const QList<QTextLine> lines = layOut(layout, width, 2);
        if (lines.size() <= 2 && lines.size() * copyLineHeight * size <= 42)
            return size;
    }
    return 11;
}

PromoBanner::PromoBanner(PromoCreative creative, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_creative(creative)
    , m_lines(promoCopyLines(creative))
    , m_art(makePromoArt(creative))
    , m_compact(compact)
    , m_motionAllowed(!systemPrefersReducedMotion())
{
    setFixedHeight(fullHeight());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Every pixel is painted opaque, so a frame need not paint the window behind first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_more = new QPushButton(u"Подробнее ↗"_s, this);
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setStyleSheet(u"QPushButton { color: #F2FAF5; font-size: 10px; font-weight: 500; background: rgba(255,255,255,0.04);"
                          " border: 1px solid rgba(255,255,255,0.22); border-radius: 10px; padding: 0 12px; }"
                          "QPushButton:hover { background: rgba(255,255,255,0.10); }"_s);
    m_more->setFixedHeight(34);
    m_more->setMaximumWidth(118);
    connect(m_more, &QPushButton::clicked, this, &PromoBanner::openPromo);
    // Without a site there is nothing to open: the button is not offered.
    if (!AppConfig::siteHost())
        m_more->hide();

    m_close = new SquareIconButton(Icon::close, u"Скрыть до следующего запуска"_s, 40, Qt::transparent, this);
    m_close->setAccessibleName(u"Скрыть баннер"_s);
    connect(m_close, &QAbstractButton::clicked, this, &PromoBanner::closeRequested);

    m_ticker.setInterval(m_art->frameMs());
    connect(&m_ticker, &QTimer::timeout, this, &PromoBanner::tick);
    m_rotation.setInterval(rotationMs);
    connect(&m_rotation, &QTimer::timeout, this, &PromoBanner::showNextLine);

    // paintDots repeats this 320 in its own timing, so the two must change together.
    m_crossFade.setDuration(320);
    m_crossFade.setStartValue(0.0);
    m_crossFade.setEndValue(1.0);
    connect(&m_crossFade, &QVariantAnimation::valueChanged, this, &PromoBanner::invalidateOverlay);

    m_collapse.setDuration(collapseMs);
    m_collapse.setStartValue(0.0);
    m_collapse.setEndValue(1.0);
    connect(&m_collapse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyCollapse(value.toDouble()); });
}

PromoBanner::~PromoBanner()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

int PromoBanner::fullHeight() const
{
    // The height of the open banner, whatever the state of the collapse: the card, 8 px above and
    // below, and 1 px for the line along the top.
    return (m_compact ? compactCardHeight : cardHeight) + 2 * cardMarginY + 1;
}

QRectF PromoBanner::cardRect() const
{
    // Based on fullHeight() and not height(), so the card and all that is placed by it stay put
    // while the banner shrinks.
    return QRectF(cardMarginX, 1 + cardMarginY, width() - 2 * cardMarginX, fullHeight() - 2 * cardMarginY - 1);
}

QRectF PromoBanner::artRect() const
{
    const QRectF card = cardRect();
    const double artWidth = std::min<double>(card.width(), maxArtWidth);
    return QRectF(card.right() - artWidth, card.top(), artWidth, card.height());
}

void PromoBanner::setMotionAllowed(bool allowed)
{
    // Replaces the system's preference read by the constructor.
    m_motionAllowed = allowed;
    applyMotion();
}

void PromoBanner::setClosed(bool closed)
{
    if (closed == m_closed)
        return;
    m_closed = closed;
    m_collapse.setDirection(closed ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    // A running animation turns round at its present value when its direction changes, so
    // reopening halfway does not jump. Only a stopped one has to be started.
    if (m_collapse.state() != QAbstractAnimation::Running)
        m_collapse.start();
    applyMotion();
}

void PromoBanner::applyCollapse(double value)
{
    m_collapseValue = value;
    // Value 0 is fully open and 1 is closed. The content fades faster than the height shrinks: it
    // is gone at 0.55, and at 0.275 it is half visible.
    setFixedHeight(static_cast<int>(std::round(fullHeight() * PromoArtPainter::easeInOut(1 - value))));
    const double opacity = std::clamp(1 - value / 0.55, 0.0, 1.0);
    for (QWidget *child : {static_cast<QWidget *>(m_more), static_cast<QWidget *>(m_close)}) {
        if (opacity >= 1) {
            // Removing the effect also deletes it, so at full opacity the buttons paint directly.
            // Below that one effect per button is created once, owned by the button, and then
            // reused for each step.
            child->setGraphicsEffect(nullptr);
            continue;
        }
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(child->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(child);
            child->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
    invalidateOverlay();
}

void PromoBanner::applyMotion()
{
    const QWidget *top = window();
    const bool resumed = isVisible() && top->isActiveWindow() && !top->isMinimized();
    const bool moving = m_motionAllowed && resumed && !m_closed;
    // The clock restarts only on the change from still to moving, so repeated calls leave a
    // running picture undisturbed. After a pause the picture begins again at time 0.
    if (moving && !m_ticker.isActive()) {
        m_time = 0;
        m_clock.start();
        m_ticker.start();
    } else if (!moving && m_ticker.isActive()) {
        m_ticker.stop();
    }
    // Each call restarts the interval, so the line on show gets its full time again once the
    // banner resumes.
    m_rotation.stop();
    if (moving && m_lines.size() > 1)
        m_rotation.start();
}

void PromoBanner::showNextLine()
{
    if (!isVisible())
        return;
    m_previousIndex = m_copyIndex;
    // The index wraps, with three lines from 2 to 0. The list cannot be empty here, as the timer
    // behind this slot starts only with more than one line.
    m_copyIndex = (m_copyIndex + 1) % static_cast<int>(m_lines.size());
    if (m_motionAllowed)
        m_crossFade.start();
    invalidateOverlay();
}

void PromoBanner::tick()
{
    m_time = static_cast<double>(m_clock.elapsed()) / 1000.0;
    // The overlay stays valid, so a frame costs the picture and a copy. The aligned rectangle is
    // rounded outwards and covers fractional edges.
    update(artRect().toAlignedRect());
}

void PromoBanner::showEvent(QShowEvent *)
{
    // The banner may have moved to another window since it was last shown, so the filter moves
    // along with it.
    if (QWidget *top = window(); top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    applyMotion();
}

void PromoBanner::hideEvent(QHideEvent *)
{
    applyMotion();
}

bool PromoBanner::eventFilter(QObject *watched, QEvent *event)
{
    // The events are only observed and go on to the window as usual. Activity and minimising
    // belong to the window, and the banner receives no event of its own for all of them.
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::ActivationChange:
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
            // After the window has taken its new state.
            QMetaObject::invokeMethod(this, &PromoBanner::applyMotion, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PromoBanner::resizeEvent(QResizeEvent *)
{
    m_overlayValid = false;
    const QRectF card = cardRect();
    m_close->move(static_cast<int>(card.right()) - 40, static_cast<int>(card.top()));
    const int buttonWidth = std::min(118, m_more->sizeHint().width());
    m_more->setFixedWidth(buttonWidth);
    // The button ends 8 px left of the 40 px close button. With the card's right edge at 612 and a
    // width of 100 it sits at x = 464. renderOverlay reads this position to limit the copy, so the
    // overlay is invalidated here too.
    m_more->move(static_cast<int>(card.right()) - 40 - buttonWidth - 8,
                 static_cast<int>(card.center().y() - m_more->height() / 2.0 + 6));
}

void PromoBanner::openPromo()
{
    // The host is read anew at each click and checked again, because the button's visibility was
    // decided once at construction.
    const std::optional<QString> host = AppConfig::siteHost();
    if (!host) {
        logger.warning(u"Адрес сайта не задан — страница продукта не открыта"_s);
        return;
    }
    const QString address = u"https://"_s % *host % u"/vpn"_s;
    logger.info(u"Переход по баннеру: "_s % address);
    try {
        if (!QDesktopServices::openUrl(QUrl(address)))
            logger.warning(u"Система не открыла "_s % address);
    } catch (const std::exception &error) {
        logger.error(u"Не удалось открыть "_s % address, QString::fromUtf8(error.what()));
    }
}

void PromoBanner::paintCopy(QPainter &painter, const QRectF &box)
{
    const auto paintLine = [&painter, &box](const QString &text, double opacity) {
        if (opacity <= 0)
            return;
        const int size = fittedFontSize(text, box.width());
        const QFont font = copyFont(size);
        QTextLayout layout(text, font);
        const QList<QTextLine> lines = layOut(layout, box.width(), 2);
        const double lineHeight = copyLineHeight * size;
        const int shown = static_cast<int>(std::min<qsizetype>(lines.size(), 2));
        double y = box.center().y() - shown * lineHeight / 2;
        painter.save();
        // Multiplies with the opacity already set, so a cross-fade during a collapse combines
        // both: 0.5 and 0.4 give 0.2.
        painter.setOpacity(painter.opacity() * opacity);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(0xFFF2FAF5));
        const QFontMetricsF metrics(font);
        for (int i = 0; i < shown; ++i) {
            // The last line shown takes all the remaining text, not just its own part, so that
            // elidedText can end it with an ellipsis when the text needs more than two lines.
            QString piece = text.mid(lines[i].textStart(), i == shown - 1 ? -1 : lines[i].textLength());
            if (i == shown - 1)
                piece = metrics.elidedText(piece.trimmed(), Qt::ElideRight, box.width());
            painter.drawText(QPointF(box.left(), y + (lineHeight - metrics.height()) / 2 + metrics.ascent()), piece.trimmed());
            y += lineHeight;
        }
        painter.restore();
    };
    // Outside a running cross-fade the share is 1, so just the current line is painted.
    const double fade = m_crossFade.state() == QAbstractAnimation::Running ? m_crossFade.currentValue().toDouble() : 1;
    if (fade < 1)
        paintLine(m_lines.value(m_previousIndex), 1 - fade);
    paintLine(m_lines.value(m_copyIndex), fade);
}

void PromoBanner::paintDots(QPainter &painter, QPointF origin)
{
    const QColor bright = QColor::fromRgba(0xFFDBF5E2);
    const QColor dim = QColor::fromRgba(0x44E4F6E8);
    // Scales the 320 ms animation so that the dots settle after 300 ms, slightly before the text.
    const double progress = m_crossFade.state() == QAbstractAnimation::Running
                                ? std::min(1.0, m_crossFade.currentValue().toDouble() * 320 / 300)
                                : 1;
    double x = origin.x();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_lines.size(); ++i) {
        const double was = i == m_previousIndex && progress < 1 ? 1 : 0;
        const double now = i == m_copyIndex ? 1 : 0;
        // The old dot shrinks from 19 to 8 px as the new one grows by the same amount: a quarter
        // of the way they are 16.25 and 10.75 wide. The row keeps its total width throughout.
        const double share = lerp(was, now, progress);
        const double width = lerp(8, 19, share);
        painter.setBrush(AppColors::mix(dim, bright, share));
        painter.drawRoundedRect(QRectF(x, origin.y(), width, 2), 1, 1);
        x += width + 4;
    }
}

void PromoBanner::invalidateOverlay()
{
    m_overlayValid = false;
    update();
}

double PromoBanner::contentOpacity() const
{
    // The content keeps its full height and is cut by the shrinking banner.
    return std::clamp(1 - m_collapseValue / 0.55, 0.0, 1.0);
}

void PromoBanner::renderOverlay()
{
    const qreal ratio = devicePixelRatioF();
    m_overlay = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_overlay.setDevicePixelRatio(ratio);
    // Set before the early return below, since a fully faded overlay is a finished one as well.
    m_overlayValid = true;
    QPainter painter(&m_overlay);
    painter.setRenderHint(QPainter::Antialiasing);
    // Also initialises the image, whose pixels are undefined after construction.
    painter.fillRect(rect(), QColor::fromRgba(0xFF12181C));
    painter.fillRect(QRectF(0, 0, width(), 1), AppColors::line);
    const double opacity = contentOpacity();
    // No hole is cut at zero opacity, so the plain background covers everything; paintEvent skips
    // the picture under the same condition.
    if (opacity <= 0)
        return;

    const QRectF card = cardRect();
    const QRectF art = artRect();
    QPainterPath cardShape;
    cardShape.addRoundedRect(card, 14, 14);
    QPainterPath artRect;
    artRect.addRect(art);
    const QPainterPath hole = cardShape.intersected(artRect);
    // DestinationOut erases what lies under an opaque fill. It must come before setOpacity, or a
    // half-faded banner would keep part of the background over the picture.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(hole, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(opacity);
    painter.fillPath(cardShape.subtracted(artRect), QColor::fromRgba(0xFF08110F));

    // Darkest on the left, where the copy is, and lighter towards the right, so the text stays
    // readable over the moving picture.
    QLinearGradient shade(art.topLeft(), art.topRight());
    shade.setColorAt(0, QColor::fromRgba(0xE808110F));
    shade.setColorAt(0.4, QColor::fromRgba(0xD90B1511));
    shade.setColorAt(0.85, QColor::fromRgba(0x4D0A1511));
    shade.setColorAt(1, QColor::fromRgba(0x4D0A1511));
    painter.fillPath(hole, shade);

    // The brand row.
    const double left = card.left() + contentLeft;
    const double top = card.top() + 10;
    paintIcon(painter, Icon::shield, QRectF(left, top, 12, 12), AppColors::accent);
    painter.setPen(QColor::fromRgba(0xFFF2FAF5));
    painter.setFont(appFont(9, QFont::DemiBold, 1.1));
    painter.drawText(QRectF(left + 17, top - 2, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, u"QUORVEL VPN"_s);
    painter.setFont(appFont(8));
    painter.setPen(AppColors::withOpacity(QColor::fromRgba(0xFFF2FAF5), 0.55));
    painter.drawText(QRectF(card.right() - 40 - 80, top - 2, 76, 16), Qt::AlignRight | Qt::AlignVCenter, u"Реклама"_s);

    // The copy between the brand row and the dots, clear of the button.
    const double copyRight = m_more->x() - 12;
    // The lower bound of 10 keeps the width positive when a narrow banner leaves no room beside
    // the button.
    const QRectF copyBox(left, top + 14, std::max(10.0, copyRight - left), card.bottom() - 12 - (top + 14));
    paintCopy(painter, copyBox);
    paintDots(painter, QPointF(left, card.bottom() - 9));
}

void PromoBanner::paintEvent(QPaintEvent *event)
{
    // The image is measured in device pixels, so moving to a screen with another pixel ratio also
    // leads to a new overlay.
    if (!m_overlayValid || m_overlay.size() != size() * devicePixelRatioF())
        renderOverlay();
    QPainter painter(this);
    const double opacity = contentOpacity();
    const QRectF art = artRect();
    if (opacity > 0 && event->rect().intersects(art.toAlignedRect())) {
        // During the fade the picture is blended over the banner's background and the card colour,
        // which are laid down first because the widget paints opaque and gets no background from
        // its parent.
        if (opacity < 1) {
            painter.fillRect(art, QColor::fromRgba(0xFF12181C));
            painter.setOpacity(opacity);
            painter.fillRect(art, QColor::fromRgba(0xFF08110F));
        }
        painter.save();
        painter.translate(art.topLeft());
        // The pictures draw beyond their area, such as blobs and streaks that leave it, so they
        // are clipped to it.
        painter.setClipRect(QRectF(QPointF(0, 0), art.size()));
        m_art->paint(painter, art.size().toSize(), m_time);
        painter.restore();
        // The overlay already contains the fade and must be copied at full opacity, or it would be
        // applied twice.
        painter.setOpacity(1);
    }
    painter.drawImage(QPointF(0, 0), m_overlay);
}

} // namespace quorvel
