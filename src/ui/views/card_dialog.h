#pragma once

#include "ui/widgets/overlay_dialog.h"

class QLineEdit;

namespace quorvel {

// A modal dialog drawn as a card of the theme (surface fill, rounded, a hairline border) over
// the window, the look of the window's other dialogs.
class CardDialog : public OverlayDialog
{
public:
    explicit CardDialog(const QString &title, QWidget *parent = nullptr);

    // The text field of the theme: dark fill, rounded, an accent border while focused.
    static void styleField(QLineEdit *field);

protected:
    // The card's size where the window has room for it.
    void setPanelSize(QSize size);
    QSize panelSize(QSize room) const override { return m_panelSize.boundedTo(room); }

private:
    QSize m_panelSize;
};

} // namespace quorvel
