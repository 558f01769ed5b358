/*
 * Shows whether nearby devices can see this one, where received files go, the address to type
 * elsewhere and the transfers now running. The constructor lays out the widgets with their
 * changing texts empty, connects the change signals of the controller and the settings to refresh,
 * and calls refresh once to fill them in. The text getters then report what was last shown, while
 * isVisibleToPeers and addressText ask the controller afresh. The list of active transfers follows
 * the controller through its own model and needs no refresh.
 */
#include "ui/views/receive_view.h"

#include "core/config/app_config.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/auto_accept_choice.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/radar.h"
#include "ui/widgets/settings_rows.h"
#include "ui/models/transfer_list_model.h"
#include "ui/widgets/transfer_rows.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

ReceiveView::ReceiveView(AppController &controller, AppSettings &settings, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_settings(settings)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new ViewHeading(u"НА ДРУГОЙ СТОРОНЕ"_s, u"Готовы получать."_s, u"Пусть нужные файлы найдут вас."_s));

    // The visibility card.
    auto *visibility = new QWidget;
    auto *visibilityLayout = new QVBoxLayout(visibility);
    visibilityLayout->setContentsMargins(0, 0, 0, 0);
    visibilityLayout->setSpacing(10);
    visibilityLayout->addWidget(new Radar(Icon::download, compact ? 190 : 240, std::nullopt, compact ? 66 : 82));
    m_name = new ElidedLabel(QString(), appFont(24, QFont::Medium, -0.8), AppColors::text);
    m_name->setAlignment(Qt::AlignHCenter);
    visibilityLayout->addWidget(m_name);
    m_visibility = plainLabel(QString(), appFont(13), AppColors::textMuted);
    m_visibility->setAlignment(Qt::AlignCenter);
    m_visibility->setWordWrap(true);
    // At most 300 wide, narrower when the card is, centred: the text takes the room the
    // stretches around it leave.
    m_visibility->setMaximumWidth(300);
    // Expanding lets the label take up the width offered to it, up to the maximum above; a
    // wrapping label left to its size hint may settle for a narrower shape with more lines.
    m_visibility->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    keepWrappedHeight(m_visibility);
    auto *visibilityRow = new QHBoxLayout;
    visibilityRow->addStretch();
    visibilityRow->addWidget(m_visibility, 1);
    visibilityRow->addStretch();
    visibilityLayout->addLayout(visibilityRow);
    // Stays empty until refresh puts the first tag in. The holder keeps the tag's place in the
    // card while the tag itself is replaced.
    m_tagHolder = new QHBoxLayout;
    visibilityLayout->addLayout(m_tagHolder);
    visibilityLayout->setAlignment(m_tagHolder, Qt::AlignHCenter);
    auto *visibilityCard = new Panel(visibility, QMargins(20, 20, 20, 24));

    // The incoming panel.
    auto *incoming = new QWidget;
    auto *incomingLayout = new QVBoxLayout(incoming);
    incomingLayout->setContentsMargins(0, 0, 0, 0);
    incomingLayout->setSpacing(6);
    incomingLayout->addWidget(new PanelLabel(u"Входящие файлы"_s));
    auto *open = new QPushButton(u"Открыть"_s);
    open->setProperty("variant", u"text"_s);
    connect(open, &QPushButton::clicked, this, [this] { m_controller.openDownloadsFolder(); });
    m_folder = new SettingRow(u"Папка приёма"_s, QString(), Icon::folder, open, false);
    incomingLayout->addWidget(m_folder);
    m_autoAccept = new AutoAcceptChoice(
        m_settings, u"Любое устройство в этой сети сможет отправить вам файлы без запроса."_s, true);
    // What a sender types in "Добавить по адресу" when discovery cannot hear this device.
    auto *copy = new QPushButton(u"Скопировать"_s);
    copy->setProperty("variant", u"text"_s);
    // The address is asked for at the click, not captured now, because the address and port may
    // become known or change after the view is built.
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(addressText()); });
    m_address = new SettingRow(u"Адрес этого устройства"_s, QString(), Icon::wifiTethering, copy, false);
    incomingLayout->addWidget(m_address);
    incomingLayout->addWidget(m_autoAccept);
    incomingLayout->addStretch();
    auto *incomingPanel = new Panel(incoming, QMargins(22, 20, 22, 12));

    // The same two cards stand one above the other when compact and side by side otherwise. The
    // stretches share the room 120 to 100, as far as the cards' size limits allow: 440 free pixels
    // would go 240 and 200.
    auto *cards = new QBoxLayout(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    cards->setSpacing(16);
    cards->addWidget(visibilityCard, 120);
    cards->addWidget(incomingPanel, 100);
    layout->addLayout(cards);

    // The view owns this model as its QObject parent, so no member is needed to keep it alive.
    auto *active = new TransferListModel(TransferListModel::Shows::active, this);
    active->follow(m_controller);
    layout->addWidget(transferCardList(active, {}));
    layout->addStretch();

    connect(&m_controller, &AppController::changed, this, &ReceiveView::refresh);
    connect(&m_settings, &AppSettings::changed, this, &ReceiveView::refresh);
    // The signals report later changes only; without this first call the name, the tag and the
    // address would stay blank until one came.
    refresh();
}

bool ReceiveView::isVisibleToPeers() const
{
    // All three must hold: a ready controller with either warning raised still counts as not
    // visible.
    return m_controller.isReady() && !m_controller.serverWarning() && !m_controller.networkWarning();
}

QString ReceiveView::visibilityText() const
{
    return m_visibility->text();
}

QString ReceiveView::addressText() const
{
    // Empty means that there is no usable address yet, either because none is known or because the
    // port is not positive. refresh relies on this to choose its placeholder.
    if (m_controller.localAddress().isEmpty() || m_controller.httpPort() <= 0)
        return {};
    return m_controller.localAddress() % u':' % QString::number(m_controller.httpPort());
}

QString ReceiveView::tagText() const
{
    return m_tagText;
}

void ReceiveView::refresh()
{
    m_name->setText(AppConfig::deviceName());
    const bool visible = isVisibleToPeers();
    m_visibility->setText(visible ? u"Откройте Quorvel Send на другом устройстве в этой Wi-Fi сети и выберите ваше имя."_s
                                  : u"Сейчас устройство не видно соседям — проверьте сеть."_s);
    const QString tag = visible ? u"Виден устройствам рядом"_s : u"Не виден"_s;
    // The tag widget is rebuilt only when its wording changes, so frequent change signals do not
    // recreate it. m_tagText starts empty and differs from both wordings, which makes the first
    // refresh create the tag.
    if (tag != m_tagText) {
        m_tagText = tag;
        clearLayout(m_tagHolder);
        m_tagHolder->addWidget(new Tag(tag, visible));
    }
    // Set on every refresh, since the folder, like the address below, can change while the view is
    // open.
    m_folder->setPath(m_controller.saveDirectory());
    const QString address = addressText();
    m_address->setSubtitle(address.isEmpty() ? u"появится, когда устройство будет в сети"_s : address);
}

} // namespace quorvel
