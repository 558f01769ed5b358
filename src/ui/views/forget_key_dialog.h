#pragma once

#include "ui/views/card_dialog.h"

class QPushButton;

namespace quorvel {

class AppController;

// Asks before a device's pinned key is forgotten, and says what that means: the next key the
// device shows is taken as a first contact's, which is right after a reinstall and wrong when
// someone else poses as the device. "Оставить" is the default; "Забыть ключ" forgets it.
class ForgetKeyDialog : public CardDialog
{
public:
    ForgetKeyDialog(AppController &controller, QString deviceId, const QString &deviceName, QWidget *parent = nullptr);

    // Opens one over the window, deleted once closed.
    static ForgetKeyDialog *ask(AppController &controller, const QString &deviceId, const QString &deviceName,
                                QWidget *window);
    static QString explanation(const QString &deviceName);
    QPushButton *forgetButton() const { return m_forget; }
    QPushButton *keepButton() const { return m_keep; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppController &m_controller;
    QString m_deviceId;
    QPushButton *m_forget = nullptr;
    QPushButton *m_keep = nullptr;
};

} // namespace quorvel
