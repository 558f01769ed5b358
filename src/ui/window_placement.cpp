#include "ui/window_placement.h"

#include "state/app_settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace quorvel {

QRect fittedGeometry(QSize preferred, QSize minimum, const QRect &available, QMargins frame)
{
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = preferred.boundedTo(room).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    QPoint corner = available.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // Past the right or bottom edge only when the minimum does not fit: the title bar, where
    // the window is moved and closed, stays on the screen.
    corner.setX(std::max(available.left(), std::min(corner.x(), available.right() + 1 - outer.width())));
    corner.setY(std::max(available.top(), std::min(corner.y(), available.bottom() + 1 - outer.height())));
    return {corner + QPoint(frame.left(), frame.top()), size};
}

QString screenKey(const QScreen &screen)
{
    const QSize size = screen.geometry().size();
    return screen.name() + u'@' + QString::number(size.width()) + u'x' + QString::number(size.height());
}

void placeWindow(QWidget &window, const AppSettings &settings, QSize preferred)
{
    const QString last = settings.lastWindowScreen();
    QScreen *screen = QGuiApplication::primaryScreen();
    for (QScreen *candidate : QGuiApplication::screens()) {
        if (screenKey(*candidate) == last)
            screen = candidate;
    }
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QByteArray saved = settings.windowPlacement(screenKey(*screen));
    if (!saved.isEmpty() && window.restoreGeometry(saved)) {
        // Kept from a run with other screen settings (a taskbar moved, a scale changed): what
        // does not fit now is fitted again.
        const QRect kept = window.geometry();
        if (available.contains(kept.marginsAdded(assumedFrame)) || window.isMaximized())
            return;
        window.setGeometry(fittedGeometry(kept.size(), window.minimumSize(), available));
        return;
    }
    window.setGeometry(fittedGeometry(preferred, window.minimumSize(), available));
}

void rememberPlacement(const QWidget &window, AppSettings &settings)
{
    if (const QScreen *screen = window.screen())
        settings.setWindowPlacement(screenKey(*screen), window.saveGeometry());
}

} // namespace quorvel
