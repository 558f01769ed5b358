#pragma once

class QApplication;

namespace quorvel {

// Loads Qt's own Russian translations (file dialogs, text fields' context menus, standard
// buttons) for the rest of the run: from Qt's translations folder, or from "translations"
// beside the program where Qt is shipped with it. False, with a warning logged, when none is
// found.
bool loadQtRussian(QApplication &app);

} // namespace quorvel
