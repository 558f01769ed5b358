#pragma once

#include "ui/views/card_dialog.h"

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class AppController;

// Asks for a peer's address when discovery cannot see it (guest Wi-Fi, another subnet, a VPN)
// and tries it before closing: accepted once the peer answered and is listed; on a failure
// it stays open and says which step failed.
class AddDeviceDialog : public CardDialog
{
public:
    explicit AddDeviceDialog(AppController &controller, QWidget *parent = nullptr);

    QLineEdit *addressField() const { return m_address; }
    QString statusText() const;
    QCoro::Task<> submit();

private:
    void showStatus(const QString &text, bool isError);

    AppController &m_controller;
    QLineEdit *m_address = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_add = nullptr;
    bool m_busy = false;
};

} // namespace quorvel
