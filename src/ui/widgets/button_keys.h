#pragma once

class QApplication;

namespace quorvel {

// Enter presses the focused button, as Space does, everywhere outside dialogs (where Enter
// belongs to the default button, which the dialog chooses).
void letEnterPressFocusedButtons(QApplication &app);

} // namespace quorvel
