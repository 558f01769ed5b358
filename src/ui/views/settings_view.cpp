/*
 * Builds the settings screen from two panels, one for this device and one for receiving files.
 * Switches and buttons pass changes on to AppSettings, to AppController or to the
 * start-with-system code, and results and failures are told through the notify hook. The way back
 * goes through the changed signals of the settings and the controller: refresh() then sets the
 * folder row and two switches to the stored values. The start-with-system switch has its own
 * connection, because a change to it can fail and has to be undone on screen.
 */
#include "ui/views/settings_view.h"

#include "core/config/app_config.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/start_with_system.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/auto_accept_choice.h"
#include "ui/views/network_check_dialog.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/log_dialog.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/settings_rows.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringBuilder>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

QPushButton *textButton(const QString &label)
{
    auto *button = new QPushButton(label);
    button->setProperty("variant", u"text"_s);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The two panels are built before refresh() runs, since they set m_folder, m_tray and m_reports,
// which it uses unchecked. Both changed signals lead to the same refresh(), as the save folder
// comes from the controller and the switches from the settings.
SettingsView::SettingsView(AppController &controller, AppSettings &settings, bool compact, DesktopHooks hooks,
                           QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new ViewHeading(u"ПО-ВАШЕМУ"_s, u"Настройки."_s, u"Немного деталей для комфортной передачи."_s));

    auto *panels = new QBoxLayout(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    panels->setSpacing(16);
    panels->addWidget(new Panel(devicePanel(), QMargins(22, 20, 22, 12)), 1);
    panels->addWidget(new Panel(receivingPanel(), QMargins(22, 20, 22, 12)), 1);
    layout->addLayout(panels);
    layout->addStretch();

    connect(&m_controller, &AppController::changed, this, &SettingsView::refresh);
    connect(&m_settings, &AppSettings::changed, this, &SettingsView::refresh);
    refresh();
}

// This device: its name, where files go, the tray and the start with the system.
QWidget *SettingsView::devicePanel()
{
    auto *device = new QWidget;
    auto *deviceLayout = new QVBoxLayout(device);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(8);
    deviceLayout->addWidget(new PanelLabel(u"Это устройство"_s));
    deviceLayout->addWidget(plainLabel(u"Имя, которое увидят другие"_s, appFont(12), AppColors::textMuted));
    // The field is filled here and again by saveName(), but not by refresh(), so a change
    // elsewhere does not wipe a name being typed.
    m_name = new QLineEdit(m_settings.deviceName());
    m_name->setMaxLength(maxNameLength);
    // The placeholder shows the automatic name while the field is empty, so the user sees what
    // clearing it leads to.
    m_name->setPlaceholderText(AppConfig::autoDeviceName());
    // The four colours go in by one arg() call, which fills %1 to %4 in a single pass.
    // QColor::name() gives #rrggbb without opacity, so the translucent border is written out as an
    // rgba() text instead.
    m_name->setStyleSheet(u"QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                          " padding: 10px 12px; font-size: 13px; }"
                          "QLineEdit:focus { border: 1px solid %4; }"_s.arg(AppColors::background.name(), AppColors::text.name(),
                                                                            u"rgba(255,255,255,0.063)"_s,
                                                                            AppColors::accent.name()));
    connect(m_name, &QLineEdit::returnPressed, this, &SettingsView::saveName);
    deviceLayout->addWidget(m_name);
    deviceLayout->addWidget(plainLabel(u"Пустое поле вернёт имя по умолчанию."_s, appFont(11), AppColors::textFaint));
    auto *save = new QPushButton(u"Сохранить имя"_s);
    save->setProperty("variant", u"outlined"_s);
    connect(save, &QPushButton::clicked, this, &SettingsView::saveName);
    deviceLayout->addWidget(save);
    QPushButton *change = textButton(u"Изменить"_s);
    connect(change, &QPushButton::clicked, this, &SettingsView::chooseSaveDirectory);
    // The subtitle starts empty; refresh() puts the path of the save folder there.
    m_folder = new SettingRow(u"Папка приёма"_s, QString(), Icon::folder, change, false);
    deviceLayout->addWidget(m_folder);
    // Without a tray a hidden window could not come back, so the close button always exits.
    const QString traySubtitle = QSystemTrayIcon::isSystemTrayAvailable()
                                     ? u"При нажатии на крестик скрывать приложение в трее."_s
                                     : u"При нажатии на крестик скрывать приложение в трее. В этой системе трея нет — "
                                       u"крестик закрывает приложение."_s;
    auto *tray = new SettingSwitchRow(u"Не закрывать приложение"_s, traySubtitle,
                                      m_settings.minimizeToTray(), [this](bool on) { m_settings.setMinimizeToTray(on); },
                                      Icon::closeToTray, false);
    // The switch inside the row is kept so that refresh() can set it when the setting changes from
    // elsewhere.
    m_tray = tray->toggle();
    deviceLayout->addWidget(tray);
    deviceLayout->addWidget(startWithSystemRow());
    deviceLayout->addStretch();
    return device;

}

// Receiving: automatic acceptance, reports, the network check, the log, the banner's data.
QWidget *SettingsView::receivingPanel()
{
    auto *receiving = new QWidget;
    auto *receivingLayout = new QVBoxLayout(receiving);
    receivingLayout->setContentsMargins(0, 0, 0, 0);
    receivingLayout->setSpacing(4);
    receivingLayout->addWidget(new PanelLabel(u"Получение файлов"_s));
    m_autoAccept = new AutoAcceptChoice(
        m_settings, u"Устройства в этой сети смогут сохранять файлы на ваше устройство без запроса."_s, false);
    receivingLayout->addWidget(m_autoAccept);
    // Unlike the tray switch, which writes to the settings directly, this one goes through the
    // controller, while its shown value is still read from the settings.
    auto *reports = new SettingSwitchRow(
        u"Отчёты об ошибках"_s,
        u"Отправлять разработчику тип ошибки и хвост журнала, когда появится интернет. Файлы и их имена не уходят."_s,
        m_settings.errorReports(), [this](bool on) { m_controller.changeErrorReports(on); }, Icon::bug);
    m_reports = reports->toggle();
    receivingLayout->addWidget(reports);
    QPushButton *openLog = textButton(u"Открыть"_s);
    connect(openLog, &QPushButton::clicked, this, [this] {
        // Made anew on each click with the window as its parent, and deleted when closed. open()
        // does not block, so the handler returns while the log is still on screen.
        auto *dialog = new LogDialog(window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    QPushButton *checkNetwork = textButton(u"Проверить"_s);
    checkNetwork->setObjectName(u"checkNetwork"_s);
    connect(checkNetwork, &QPushButton::clicked, this, &SettingsView::openNetworkCheck);
    receivingLayout->addWidget(new SettingRow(u"Проверка сети"_s,
                                              u"Почему другое устройство не видно: сети, обнаружение, порт, адрес."_s,
                                              Icon::wifi, checkNetwork, false));
    receivingLayout->addWidget(new SettingRow(u"Журнал приложения"_s,
                                              u"События текущей сессии — пригодится, если что-то пойдёт не так."_s,
                                              Icon::article, openLog, false));
    // The row below gets this button whether or not it is hidden. An explicit hide() lasts when
    // the parent is shown later, so the row then appears without it.
    QPushButton *policy = textButton(u"Политика"_s);
    connect(policy, &QPushButton::clicked, this, &SettingsView::openPrivacyPolicy);
    // Without a site there is no policy page to open: the button is not offered.
    if (!AppConfig::siteHost())
        policy->hide();
    policy->setObjectName(u"privacyPolicy"_s);
    receivingLayout->addWidget(new SettingRow(
        u"Реклама и данные"_s,
        u"Внизу — баннер нашего же Quorvel VPN. Он встроен в приложение: ничего не подгружается из сети, за вами никто "
        u"не следит. Крестик убирает его до следующего запуска."_s,
        Icon::speaker, policy, true));
    receivingLayout->addStretch();
    return receiving;

}

// Makes the one switch whose change may fail. The row is given an empty callback, and the toggled
// signal is handled here instead, where the switch itself is at hand and can be set back.
SettingSwitchRow *SettingsView::startWithSystemRow()
{
    // Without a tray the window cannot wait hidden, so it opens as usual.
    const QString subtitle = QSystemTrayIcon::isSystemTrayAvailable()
                                 ? u"Ждать в трее с входа в систему, чтобы файлы принимались сразу."_s
                                 : u"Открываться при входе в систему. В этой системе трея нет — окно будет на экране."_s;
    auto *row = new SettingSwitchRow(u"Запускать вместе с системой"_s, subtitle, m_settings.startWithSystem(), {},
                                     Icon::monitor, true);
    row->setObjectName(u"startWithSystem"_s);
    ToggleSwitch *toggle = row->toggle();
    connect(toggle, &QAbstractButton::toggled, this, [this, toggle](bool on) {
        // Setting the switch from code also emits toggled, and this test ends such calls. Say the
        // setting is off and turning it on fails: the notice is shown, setChecked(false) emits
        // toggled again, and that inner call finds false equal to the setting and returns without
        // a second attempt.
        if (on == m_settings.startWithSystem())
            return; // set back below, or in step with the setting already
        if (!changeStartWithSystem(m_settings, on, QCoreApplication::applicationFilePath())) {
            m_hooks.notify(on ? u"Не удалось включить запуск вместе с системой — подробности в журнале"_s
                              : u"Не удалось выключить запуск вместе с системой — подробности в журнале"_s);
            // Goes back to the stored value rather than to the opposite of the request, so the
            // switch shows what the settings hold after the failure.
            toggle->setChecked(m_settings.startWithSystem());
        }
    });
    // The switch is the context object, so the connection ends when it is destroyed. A change made
    // elsewhere moves the switch, and the handler above then sees equal values and does not apply
    // the change to the system again.
    connect(&m_settings, &AppSettings::changed, toggle, [this, toggle] {
        if (toggle->isChecked() != m_settings.startWithSystem())
            toggle->setChecked(m_settings.startWithSystem());
    });
    return row;
}

QString SettingsView::saveFolderShown() const
{
    return m_folder->subtitle();
}

// Reads the folder from the controller and the two switch values from the settings. It runs on the
// changed signal of either, so it has to stay harmless when repeated.
void SettingsView::refresh()
{
    m_folder->setPath(m_controller.saveDirectory());
    for (const auto &[toggle, value] : {std::pair{m_tray, m_settings.minimizeToTray()},
                                        std::pair{m_reports, m_settings.errorReports()}}) {
        // A switch that already agrees is left alone. After a user's click the stored value
        // matches the switch, so the update ends here instead of going round again.
        if (toggle->isChecked() != value)
            toggle->setChecked(value);
    }
}

// Serves both Enter in the field and the save button. The field is filled again from the settings,
// so it shows the name as stored, which need not be the text typed. The notice takes the name from
// AppConfig, because the field may be empty while others still see the default name.
void SettingsView::saveName()
{
    m_controller.changeDeviceName(m_name->text());
    m_name->setText(m_settings.deviceName());
    m_hooks.notify(u"Теперь вас видят как «"_s % AppConfig::deviceName() % u'»');
}

void SettingsView::chooseSaveDirectory()
{
    // The view may be destroyed while the folder dialog is open. The QPointer then turns null, and
    // testing it before anything else keeps the code below from touching members that are gone.
    const QPointer<SettingsView> self(this);
    const std::optional<QString> folder = m_hooks.pickFolder(this, u"Сохранять сюда"_s, m_controller.saveDirectory());
    if (!self || !folder)
        return;
    // A false result means the folder was refused and the earlier one stays in use, as the notice
    // tells the user. The row is not updated here; refresh() does that on the changed signal.
    if (m_controller.changeSaveDirectory(*folder))
        m_hooks.notify(u"Принятые файлы будут сохраняться в "_s % *folder);
    else
        m_hooks.notify(u"В эту папку нельзя записывать — оставили прежнюю"_s);
}

// Does not block; the returned pointer is good until the dialog closes, when it deletes itself.
NetworkCheckDialog *SettingsView::openNetworkCheck()
{
    auto *dialog = new NetworkCheckDialog(m_controller, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void SettingsView::openPrivacyPolicy()
{
    // Built before the attempt to open it, so the notice can offer the same address to be typed by
    // hand.
    const QString address = u"https://"_s % AppConfig::siteHost().value_or(QString()) % u"/send/privacy"_s;
    bool opened = false;
    try {
        // The && tests for a host first, so the hook is not called without one. A false result and
        // a std::exception end the same way, with opened false and the address shown to the user.
        opened = AppConfig::siteHost().has_value() && m_hooks.openUrl(QUrl(address));
    } catch (const std::exception &) {
        opened = false;
    }
    if (!opened)
        m_hooks.notify(u"Откройте в браузере: "_s % address);
}

} // namespace quorvel
