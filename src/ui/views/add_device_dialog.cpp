/*
 * Lets the user type a device's address and has the controller try it. The constructor builds the
 * form and wires the add button to submit, a coroutine that locks the form, waits for the
 * controller's answer, and then either accepts the dialog or shows the failure and unlocks it for
 * another attempt. m_busy spans that wait, so one attempt runs at a time.
 */
#include "ui/views/add_device_dialog.h"

#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace quorvel {

AddDeviceDialog::AddDeviceDialog(AppController &controller, QWidget *parent)
    : CardDialog(u"Добавить по адресу"_s, parent)
    , m_controller(controller)
{

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(10);

    layout->addWidget(iconTile(Icon::wifiTethering, 56, 26, 16), 0, Qt::AlignHCenter);

    QLabel *title = plainLabel(u"Добавить по адресу"_s, appFont(18, QFont::Medium), AppColors::text);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *lede = plainLabel(u"Если устройства нет в списке — гостевая сеть, другая подсеть, VPN, — введите его "
                              u"адрес. Он есть в разделе «Получить» на том устройстве."_s,
                              appFont(12), AppColors::textMuted);
    lede->setAlignment(Qt::AlignCenter);
    lede->setWordWrap(true);
    layout->addWidget(lede);
    layout->addSpacing(6);

    m_address = new QLineEdit;
    m_address->setPlaceholderText(u"192.168.1.20 или имя:53317"_s);
    m_address->setMaxLength(260);
    styleField(m_address);
    m_address->setAccessibleName(u"Адрес устройства"_s);
    layout->addWidget(m_address);

    m_status = plainLabel(u"Порт 53317, если не указан другой."_s, appFont(11), AppColors::textFaint);
    m_status->setWordWrap(true);
    // Room for two lines is reserved from the start, so a message that wraps once does not push
    // the buttons down.
    m_status->setMinimumHeight(QFontMetrics(appFont(11)).height() * 2);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *cancel = new QPushButton(u"Отмена"_s);
    cancel->setProperty("variant", u"outlined"_s);
    m_add = new QPushButton(u"Добавить"_s);
    m_add->setMinimumHeight(44);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without it.
    connect(m_add, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_add, 1);
    layout->addLayout(buttons);

    // Read after the layout is filled, since the height comes from its contents.
    setPanelSize(QSize(400, sizeHint().height()));
    m_add->setDefault(true);
    m_address->setFocus(Qt::OtherFocusReason);
}

QString AddDeviceDialog::statusText() const
{
    return m_status->text();
}

void AddDeviceDialog::showStatus(const QString &text, bool isError)
{
    m_status->setText(text);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, isError ? AppColors::danger : AppColors::textMuted);
    m_status->setPalette(palette);
}

QCoro::Task<> AddDeviceDialog::submit()
{
    // submit can also be called directly, which the disabled button would not stop.
    if (m_busy)
        co_return;
    m_busy = true;
    m_add->setEnabled(false);
    m_address->setReadOnly(true);
    showStatus(u"Проверяем…"_s, false);

    // The dialog may be destroyed during the wait, so after co_await no member may be touched
    // until this pointer is checked.
    const QPointer<AddDeviceDialog> self(this);
    QCoro::Task<std::optional<QString>> adding = m_controller.addDeviceByAddress(m_address->text());
    const std::optional<QString> failure = co_await adding;
    if (!self)
        co_return;
    m_busy = false;
    m_add->setEnabled(true);
    m_address->setReadOnly(false);
    // An empty result means success; otherwise it holds the message to show.
    if (!failure) {
        accept();
        co_return;
    }
    showStatus(*failure, true);
    m_address->setFocus(Qt::OtherFocusReason);
    // With the old address selected, typing replaces it.
    m_address->selectAll();
}


} // namespace quorvel
