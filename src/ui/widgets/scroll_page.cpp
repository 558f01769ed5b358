/*
 * Wraps a page in a vertically scrolling area and follows the application's focus changes so that
 * keyboard movement keeps the focused control in view.
 */
#include "ui/widgets/scroll_page.h"

#include "ui/theme/app_style.h"

#include <QApplication>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace quorvel {

QScrollArea *scrollPage(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    // With scroll as the context, the connection ends when the area is destroyed. now is null when
    // the focus leaves the application.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget *, QWidget *now) {
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now) && AppStyle::showsFocusRing(now))
            scroll->ensureWidgetVisible(now, 16, 16);
    });
    return scroll;
}

} // namespace quorvel
