#include "platform/desktop_notifier.h"

namespace quorvel {

// Windows shows the tray icon's balloon (a toast on Windows 10 and later) instead.
std::unique_ptr<DesktopNotifier> makeDesktopNotifier(QObject *)
{
    return nullptr;
}

} // namespace quorvel
