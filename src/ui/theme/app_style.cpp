/*
 * Tracks how the focus arrives and draws a ring only where the keyboard brought it. The
 * application-wide event filter records the widget in one shared pointer on FocusIn and clears it
 * on a mouse press; showsFocusRing() compares against that pointer whenever drawPrimitive() or a
 * self-painting control asks. Tooltips take a separate path, through styleHint() and
 * roundedRegion().
 */
#include "ui/theme/app_style.h"

#include "ui/theme/app_colors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// The widget the keyboard last brought the focus to; one for the whole application, as
// there is one focus.
QPointer<QWidget> keyboardFocused;

void setKeyboardFocused(QWidget *widget)
{
    if (keyboardFocused == widget)
        return;
    // A mouse press can clear the ring while the focus stays where it was, so the old widget is
    // told to repaint; otherwise its ring would stay on screen.
    if (keyboardFocused)
        keyboardFocused->update();
    keyboardFocused = widget;
}

bool isKeyboardReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// A push button of the app's style sheet with no variant is filled with the accent, where a
// ring of the accent would not show.
bool isAccentFilled(const QWidget *widget)
{
    return widget->inherits("QPushButton") && widget->styleSheet().isEmpty()
           && widget->property("variant").toString().isEmpty();
}

} // namespace

AppStyle::AppStyle()
{
    // Without an application object there is nothing to filter, so the style must be created after
    // it for the focus to be tracked.
    if (qApp)
        qApp->installEventFilter(this);
}

bool AppStyle::showsFocusRing(const QWidget *widget)
{
    // hasFocus() is needed too, because losing the focus does not clear the pointer. That lets the
    // ring come back when the window becomes active again.
    return widget && widget == keyboardFocused && widget->hasFocus();
}

void AppStyle::paintFocusRing(QPainter &painter, const QRectF &box, double radius, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

QRegion AppStyle::roundedRegion(const QRect &rect, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    if (element != PE_FrameFocusRect || !widget) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Leaving here also keeps the base style from drawing its own focus rectangle.
    if (!showsFocusRing(widget))
        return;
    // The pen is 1.5 wide and centred on its path, so an inset of 0.75 keeps the stroke inside the
    // widget. At 2.75 a filled button shows 2 pixels of accent outside the ring.
    const QRectF whole(widget->rect());
    if (isAccentFilled(widget))
        paintFocusRing(*painter, whole.adjusted(2.75, 2.75, -2.75, -2.75), 10, AppColors::onAccent);
    else
        paintFocusRing(*painter, whole.adjusted(0.75, 0.75, -0.75, -0.75), 12, AppColors::accent);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    if (hint == SH_ToolTip_Mask && option) {
        if (auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returnData)) {
            mask->region = roundedRegion(option->rect, toolTipRadius);
            return 1;
        }
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

bool AppStyle::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        // An application-wide filter also sees focus events sent to window objects that are not
        // widgets, and the cast below needs a widget.
        if (watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Coming back to the window or from a menu, the focus keeps the look it had.
            const bool returning = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
            if (isKeyboardReason(reason))
                setKeyboardFocused(widget);
            else if (!(returning && widget == keyboardFocused))
                setKeyboardFocused(nullptr);
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        setKeyboardFocused(nullptr);
        break;
    default:
        break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

} // namespace quorvel
