#pragma once

#include <QString>

namespace quorvel {

class AppSettings;

// The setting "start with the system" and the system's own entry behind it, kept in step.

// Writes or removes the entry that starts program with the session, then keeps the choice.
// False, with a line in the log, when the system refused: the setting stays as it was.
bool changeStartWithSystem(AppSettings &settings, bool on, const QString &program);

// At the window's start: an entry the setting asks for is written again, for the program may
// have moved since (a reinstall elsewhere) or the entry been removed behind its back.
void renewStartWithSystem(const AppSettings &settings, const QString &program);

} // namespace quorvel
