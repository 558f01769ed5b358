#pragma once

#include <QProxyStyle>

class QPainter;

namespace quorvel {

// The platform's style with the window's own touches, for every widget at once:
//  - a tooltip is a window of its own, so its rounded corners show only if the window itself
//    is cut to them: a shape mask, which holds with or without a compositor;
//  - a focus ring is drawn only on a widget the keyboard brought the focus to (Tab, Backtab,
//    a shortcut), never after a click, and goes away at the next click.
class AppStyle : public QProxyStyle
{
public:
    static constexpr int toolTipRadius = 8;

    AppStyle();

    // Whether widget holds a focus that the keyboard gave it. Controls that paint themselves
    // ask this before drawing their ring.
    static bool showsFocusRing(const QWidget *widget);
    // The ring of the window's controls inside box, in colour.
    static void paintFocusRing(QPainter &painter, const QRectF &box, double radius, const QColor &color);
    // rect with its corners cut round at radius, as a window's shape.
    static QRegion roundedRegion(const QRect &rect, int radius);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace quorvel
