/*
 * Asks whether to forget the key kept for one device and passes a yes on to the controller. The
 * constructor builds the warning card, showEvent puts the focus on the keep button, and
 * keyPressEvent turns a stray Enter into a click on that same button. ask creates the dialog,
 * opens it and returns without waiting for the answer, so a caller sees the outcome through the
 * controller or the dialog's signals.
 */
#include "ui/views/forget_key_dialog.h"

#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

ForgetKeyDialog::ForgetKeyDialog(AppController &controller, QString deviceId, const QString &deviceName, QWidget *parent)
    : CardDialog(u"Забыть ключ"_s, parent)
    , m_controller(controller)
    , m_deviceId(std::move(deviceId))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(10);
    layout->addWidget(iconTile(Icon::lockOpen, 56, 26, 16, AppColors::warning), 0, Qt::AlignHCenter);

    QLabel *title = plainLabel(u"Забыть ключ «"_s % deviceName % u"»?"_s, appFont(18, QFont::Medium), AppColors::text);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    QLabel *text = plainLabel(explanation(deviceName), appFont(12), AppColors::textMuted);
    text->setWordWrap(true);
    layout->addWidget(text);
    QLabel *caution = plainLabel(u"Не знаете, почему ключ сменился, — не забывайте: возможно, кто-то в сети выдаёт себя "
                                 u"за это устройство. Спросите его владельца."_s,
                                 appFont(12), AppColors::warning);
    caution->setWordWrap(true);
    layout->addWidget(caution);
    layout->addSpacing(6);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_keep = new QPushButton(u"Оставить"_s);
    m_keep->setMinimumHeight(44);
    m_forget = new QPushButton(u"Забыть ключ"_s);
    m_forget->setProperty("variant", u"outlined"_s);
    connect(m_keep, &QPushButton::clicked, this, &QDialog::reject);
    // The controller is told first, so whoever listens for accepted runs after the request to
    // forget the key was made.
    connect(m_forget, &QPushButton::clicked, this, [this] {
        m_controller.forgetDeviceKey(m_deviceId);
        accept();
    });
    buttons->addWidget(m_forget, 1);
    buttons->addWidget(m_keep, 1);
    layout->addLayout(buttons);

    // The labels wrap, so the height depends on the width and can be worked out only now that the
    // layout is filled. heightForWidth gives a negative number where there is no such dependence;
    // the size hint's height stands in then.
    setPanelSize(QSize(420, heightForWidth(420) > 0 ? heightForWidth(420) : sizeHint().height()));
}

void ForgetKeyDialog::showEvent(QShowEvent *event)
{
    CardDialog::showEvent(event);
    // With the focus here, Space lands on the harmless answer too. The tab reason makes it count
    // as keyboard focus, which a style may mark differently from a mouse click.
    m_keep->setFocus(Qt::TabFocusReason);
}

void ForgetKeyDialog::keyPressEvent(QKeyEvent *event)
{
    // A stray Enter keeps the key: forgetting it is the step that needs a reason. (A focused
    // button takes Enter before this; a default button would lose its part with the focus,
    // since the dialog is no window of its own.)
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        m_keep->click();
        return;
    }
    CardDialog::keyPressEvent(event);
}

ForgetKeyDialog *ForgetKeyDialog::ask(AppController &controller, const QString &deviceId, const QString &deviceName,
                                      QWidget *window)
{
    auto *dialog = new ForgetKeyDialog(controller, deviceId, deviceName, window);
    // The dialog deletes itself on closing, so the pointer returned below must not be used after
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QString ForgetKeyDialog::explanation(const QString &deviceName)
{
    return u"Программа запомнила ключ, с которым «"_s % deviceName
           % u"» связался с вами впервые, и не отправляет ему файлы, если он предъявит другой ключ или ответит без "
             u"шифрования. Если устройство переустановили или сбросили, забудьте старый ключ: при следующей отправке "
             u"запомнится новый, как в первый раз. Отметка о доверии пропадёт — сверьте код ещё раз."_s;
}

} // namespace quorvel
