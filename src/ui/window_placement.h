#pragma once

#include <QMargins>
#include <QRect>
#include <QString>

class QScreen;
class QWidget;

namespace quorvel {

class AppSettings;

// What a window frame adds around the client area before the window system says: a title
// bar above and thin borders, about what Windows 10 and the common Linux desktops draw.
inline constexpr QMargins assumedFrame{8, 32, 8, 8};

// The client area of a window that opens at its preferred size where the screen's free area
// holds it with its frame, else as much of that size as the area holds, never less than the
// minimum; centred, and never with its title bar above or left of the area.
QRect fittedGeometry(QSize preferred, QSize minimum, const QRect &available, QMargins frame = assumedFrame);

// A screen as the placement of the window is kept for it: its name and size, so that another
// monitor on the same connector counts as another screen.
QString screenKey(const QScreen &screen);

// Puts the window where it was last on the screen it was last on, when that screen is there
// (maximised again if it was), else fits it to the primary screen.
void placeWindow(QWidget &window, const AppSettings &settings, QSize preferred);
// Keeps the window's size, place and state for the screen it is on now.
void rememberPlacement(const QWidget &window, AppSettings &settings);

} // namespace quorvel
