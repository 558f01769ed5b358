#pragma once

#include <QString>

#include <optional>

// Starting the program with the user's session, in the tray. Windows: a value in the user's Run
// key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run). Elsewhere: an XDG autostart entry,
// quorvel-send.desktop in the user's config folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart), which desktops skip once the program it names is gone.
namespace quorvel::autostart {

// What the entry adds after the program: the window starts hidden in the tray.
inline constexpr char16_t trayArgument[] = u"--tray";

// Writes the entry for program, or replaces it; the system's reason when it refused.
std::optional<QString> enable(const QString &program);
// Removes the entry; nothing to remove is no failure.
std::optional<QString> disable();
bool isEnabled();
// Where the entry lives, for the log: a file or a registry value.
QString location();

} // namespace quorvel::autostart
