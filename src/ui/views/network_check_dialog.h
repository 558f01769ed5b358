#pragma once

#include "ui/views/card_dialog.h"

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class AppController;

// "Проверка сети": what the program sees of the network and why peers may not show up, with
// an optional address tried step by step. Rebuilt on open and after every check.
class NetworkCheckDialog : public CardDialog
{
public:
    explicit NetworkCheckDialog(AppController &controller, QWidget *parent = nullptr);

    QLineEdit *addressField() const { return m_address; }
    // The report as shown, one line per row, for tests.
    QStringList shownLines() const;
    QCoro::Task<> checkAddress();

private:
    void showReport(const QStringList &lines);

    AppController &m_controller;
    QLineEdit *m_address = nullptr;
    QPushButton *m_check = nullptr;
    QWidget *m_report = nullptr;
    QVBoxLayout *m_reportLayout = nullptr;
    QStringList m_lines;
    bool m_busy = false;
};

} // namespace quorvel
