/*
 * Turns a plain Enter press into a click on the focused button, through one event filter on the
 * application. The filter is made on the first call and owned by the application; later calls
 * change nothing.
 */
#include "ui/widgets/button_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

namespace quorvel {

namespace {

// The walk begins at the widget itself and also crosses window borders, so a popup whose parent
// chain leads to a dialog counts as inside it.
bool insideDialog(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (qobject_cast<const QDialog *>(widget))
            return true;
    }
    return false;
}

class EnterPressesButtons : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The numeric pad's Enter carries KeypadModifier, so that one is masked out; with Shift,
        // Ctrl or Alt the key passes through. Skipping repeats makes a held key click once.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || insideDialog(button))
            return false;
        button->click();
        // The press ends here; passed on, it would reach the button as well.
        return true;
    }
};

} // namespace

void letEnterPressFocusedButtons(QApplication &app)
{
    static EnterPressesButtons *filter = nullptr;
    if (filter)
        return;
    filter = new EnterPressesButtons(&app);
    app.installEventFilter(filter);
}

} // namespace quorvel
