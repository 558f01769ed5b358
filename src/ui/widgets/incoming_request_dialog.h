#pragma once

#include "core/models/transfer.h"

#include "ui/widgets/overlay_dialog.h"
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class ChoiceButton;

// What the dialog warns of when a request's key is in doubt.
struct KeyWarning
{
    QString title;
    QString text;
};

// The question put to the user for one incoming request: accepted() for "Принять",
// rejected() for "Отклонить", Escape and any other way of closing it. For answerDelay after it
// is shown neither the buttons nor Enter and Escape answer it: a click or a key meant for what
// was there before, or given before anyone could read the request, is no answer to it.
//
// It says whether the request came encrypted, with the code both sides show. A request whose
// key is in doubt (another key than the one pinned for the device, or no encryption where
// there was) carries a warning, and Enter declines it: taking it must be a deliberate click.
// An encrypted request with a key not in doubt offers to trust the device; trustChosen() says
// whether the user took that offer, for the one who acts on the answer.
class IncomingRequestDialog : public OverlayDialog
{
public:
    static constexpr int rowHeight = 68;
    static constexpr int maxListHeight = 240;

    IncomingRequestDialog(const IncomingTransferSession &request, std::chrono::milliseconds answerDelay,
                          QWidget *parent = nullptr);

    // "хочет поделиться с вами файлом" or "хочет отправить вам N файл(ов) · size".
    static QString summaryOf(const IncomingTransferSession &request);
    // The first one or two folders the files come from, in order of first appearance.
    static QStringList folderNames(const IncomingTransferSession &request);
    // "Папка «A» сохранится как есть", "Папки сохранятся как есть: A, B", or nothing.
    static QString folderNote(const IncomingTransferSession &request);
    // "Зашифровано · код 123 456", or "Без шифрования".
    static QString securityLine(const IncomingTransferSession &request);
    // Nothing unless the request's key is in doubt.
    static std::optional<KeyWarning> keyWarning(const IncomingTransferSession &request);
    // Whether the dialog offers to trust the device.
    static bool offersTrust(const IncomingTransferSession &request);
    QString securityText() const;
    // The trust check box, when offered.
    ChoiceButton *trustBox() const { return m_trust; }
    bool trustChosen() const;
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *declineButton() const { return m_decline; }
    int listHeight() const { return m_listHeight; }
    // The server declines by itself at deadline: until then the dialog counts the seconds down.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    // "Отклонится сам через N с", or nothing without a deadline.
    QString countdownText() const;
    static QString countdownText(std::chrono::milliseconds left);
    // The request as shown, which the answer is for.
    const IncomingTransferSession &request() const { return m_request; }

protected:
    QSize panelSize(QSize room) const override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The parts of the dialog, made once by the constructor.
    void addHeading(QVBoxLayout *layout, bool keyInDoubt);
    void addSecurity(QVBoxLayout *layout);
    static QFrame *warningBox(const KeyWarning &warning);
    QWidget *fileList();
    QPushButton *addButtons(QVBoxLayout *layout, bool keyInDoubt);

    void setAnswerable(bool answerable);
    void showCountdown();

    IncomingTransferSession m_request;
    QPushButton *m_accept = nullptr;
    QPushButton *m_decline = nullptr;
    QPushButton *m_default = nullptr; // the button Enter presses, which takes the focus
    QLabel *m_security = nullptr;
    ChoiceButton *m_trust = nullptr;
    QTimer m_untilAnswerable;
    QTimer m_tick;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    QLabel *m_countdown = nullptr;
    bool m_answerable = false;
    int m_listHeight = 0;
    QWidget *m_content = nullptr;
};

} // namespace quorvel
