/*
 * Fills the hooks with Qt's file dialogs and its URL opener.
 */
#include "ui/views/desktop_hooks.h"

#include <QDesktopServices>
#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace quorvel {

DesktopHooks DesktopHooks::system()
{
    DesktopHooks hooks;
    hooks.pickFiles = [](QWidget *parent, const QString &start) {
        return QFileDialog::getOpenFileNames(parent, QString(), start);
    };
    hooks.pickFolder = [](QWidget *parent, const QString &acceptLabel, const QString &start) -> std::optional<QString> {
        // A dialog object is used because the static folder picker has no parameter for the accept
        // button's label.
        QFileDialog dialog(parent, QString(), start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, acceptLabel);
        // An accepted dialog with nothing selected counts as cancelled, which keeps first() off an
        // empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };
    hooks.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // Calling an empty std::function throws, so this one is set to do nothing.
    hooks.notify = [](const QString &) {};
    return hooks;
}

} // namespace quorvel
