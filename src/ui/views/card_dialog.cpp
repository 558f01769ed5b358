/*
 * Gives themed dialogs their window title, one shared style for text fields and a fixed card size
 * that shrinks to the room there is.
 */
#include "ui/views/card_dialog.h"

#include "ui/theme/app_colors.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace quorvel {

CardDialog::CardDialog(const QString &title, QWidget *parent) : OverlayDialog(parent, 22)
{
    setWindowTitle(title);
}

void CardDialog::setPanelSize(QSize size)
{
    // Stored before updatePanel() because panelSize() answers from it, cut to the room: 560 by 560
    // in a room 400 wide gives 400 by 560. With no parent the dialog itself takes the size.
    m_panelSize = size;
    if (!parentWidget())
        resize(size);
    updatePanel();
}

void CardDialog::styleField(QLineEdit *field)
{
    field->setStyleSheet(u"QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                         " padding: 10px 12px; font-size: 13px; }"
                         "QLineEdit:focus { border: 1px solid %4; }"_s.arg(AppColors::background.name(),
                                                                           AppColors::text.name(),
                                                                           u"rgba(255,255,255,0.063)"_s,
                                                                           AppColors::accent.name()));
}

} // namespace quorvel
