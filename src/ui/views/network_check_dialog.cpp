/*
 * Shows a report on the network and, when an address is entered, the outcome of trying it.
 * NetworkCheck supplies the report as plain lines; showReport() turns them into labels and keeps
 * them for shownLines(). checkAddress() is a coroutine that suspends while the controller probes
 * the address, so the window keeps responding, and it goes on only if the dialog still exists.
 */
#include "ui/views/network_check_dialog.h"

#include "state/app_controller.h"
#include "state/network_check.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/scroll_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace quorvel {

NetworkCheckDialog::NetworkCheckDialog(AppController &controller, QWidget *parent)
    : CardDialog(u"Проверка сети"_s, parent)
    , m_controller(controller)
{

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(u"Проверка сети"_s, appFont(18, QFont::Medium), AppColors::text));
    QLabel *lede = plainLabel(u"Что программа видит в сети и почему другое устройство может не появляться. "
                              u"Адрес, если указать, проверяется по шагам."_s,
                              appFont(12), AppColors::textMuted);
    lede->setWordWrap(true);
    layout->addWidget(lede);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_address = new QLineEdit;
    m_address->setPlaceholderText(u"Адрес устройства (необязательно)"_s);
    m_address->setMaxLength(260);
    m_address->setAccessibleName(u"Адрес для проверки"_s);
    styleField(m_address);
    connect(m_address, &QLineEdit::returnPressed, this, [this] { checkAddress(); });
    row->addWidget(m_address, 1);
    m_check = new QPushButton(u"Проверить"_s);
    m_check->setProperty("variant", u"outlined"_s);
    connect(m_check, &QPushButton::clicked, this, [this] { checkAddress(); });
    row->addWidget(m_check);
    layout->addLayout(row);

    m_report = new QWidget;
    m_reportLayout = new QVBoxLayout(m_report);
    m_reportLayout->setContentsMargins(0, 4, 0, 4);
    m_reportLayout->setSpacing(4);
    layout->addWidget(scrollPage(m_report), 1);

    auto *close = new QPushButton(u"Закрыть"_s);
    close->setMinimumHeight(44);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);

    // No address has been tried yet, hence nullopt. This has to come after m_reportLayout is
    // created, because showReport() fills it.
    showReport(NetworkCheck::gather(m_controller, std::nullopt).toLines());
    setPanelSize(QSize(560, 560));
}

QStringList NetworkCheckDialog::shownLines() const
{
    return m_lines;
}

void NetworkCheckDialog::showReport(const QStringList &lines)
{
    m_lines = lines;
    clearLayout(m_reportLayout);
    bool inHints = false;
    for (const QString &line : lines) {
        // Headings stand at the margin; their entries are indented.
        const bool heading = !line.startsWith(u' ');
        // The flag changes only at a heading, so entries under the hints heading keep the warning
        // colour until the next heading. Entries are trimmed because the leading space serves only
        // to tell them from headings.
        if (heading)
            inHints = line == u"Подсказки:"_s;
        QLabel *label = heading ? plainLabel(line, appFont(12, QFont::Medium), AppColors::text)
                                : plainLabel(line.trimmed(), appFont(11), inHints ? AppColors::warning
                                                                                  : AppColors::textMuted);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (heading && m_reportLayout->count() > 0)
            m_reportLayout->addSpacing(6);
        m_reportLayout->addWidget(label);
    }
    // Takes the spare height so that a short report stays at the top.
    m_reportLayout->addStretch();
}

QCoro::Task<> NetworkCheckDialog::checkAddress()
{
    // The button is disabled during a probe but the address field is not, so this flag is what
    // stops Enter from starting a second one.
    if (m_busy)
        co_return;
    const QString text = m_address->text().trimmed();
    // Text of blanks only counts as no address after trimming, and just refreshes the general
    // report.
    if (text.isEmpty()) {
        showReport(NetworkCheck::gather(m_controller, std::nullopt).toLines());
        co_return;
    }
    m_busy = true;
    m_check->setEnabled(false);
    // The dialog may be destroyed while the coroutine is suspended. The QPointer then turns null,
    // and without the check after co_await the next lines would touch freed members.
    const QPointer<NetworkCheckDialog> self(this);
    QCoro::Task<std::optional<addressprobe::ProbeResult>> checking = m_controller.checkAddress(text);
    const std::optional<addressprobe::ProbeResult> result = co_await checking;
    if (!self)
        co_return;
    m_busy = false;
    m_check->setEnabled(true);
    // Gathered after the probe, so the report shows the network as it is now, not as it was when
    // the check began.
    QStringList lines = NetworkCheck::gather(m_controller, result).toLines();
    // This line has no leading space, so showReport() draws it as a heading at the top.
    if (!result)
        lines.prepend(u"Адрес не распознан: нужен IPv4-адрес или имя, можно с портом."_s);
    showReport(lines);
}


} // namespace quorvel
