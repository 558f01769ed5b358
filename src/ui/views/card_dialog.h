#pragma once

#include <QDialog>

class QLineEdit;

namespace quorvel {

// A modal dialog drawn as a card of the theme (surface fill, rounded, a hairline border), the
// look of the window's other dialogs.
class CardDialog : public QDialog
{
public:
    explicit CardDialog(const QString &title, QWidget *parent = nullptr);

    // The text field of the theme: dark fill, rounded, an accent border while focused.
    static void styleField(QLineEdit *field);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
