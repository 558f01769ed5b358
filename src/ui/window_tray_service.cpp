/*
 * Answers the main window's close requests and takes the program through its exit. init() connects
 * the window and builds the tray icon; from then on a close click either hides the window or
 * starts exitApplication(), which the tray menu can start too. That coroutine runs the clean-up
 * under a time limit, removes the icon, saves the placement, closes the window and after a last
 * wait calls terminate(). A watchdog started at its beginning leads to terminate() as well.
 * m_exiting keeps the sequence from running twice, and m_hiddenToTray decides what a click on the
 * icon does.
 */
#include "ui/window_tray_service.h"

#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/one_shot.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "ui/main_window.h"
#include "ui/widgets/app_logo.h"
#include "ui/window_placement.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"window"_s);

// The brand mark on its plate, drawn at run time: the tray gets no icon file.
QIcon trayIcon()
{
    QIcon icon;
    // Each size is drawn from the path itself, so the tray can pick a near match instead of
    // scaling one picture.
    for (const int side : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFB8F4CC));
        painter.drawRoundedRect(QRectF(0, 0, side, side), 0.31 * side, 0.31 * side);
        // The path is laid out on a 160 unit square: at a side of 32 the scale is 0.2. The plate
        // is drawn before this because its numbers are in pixels.
        painter.scale(side / 160.0, side / 160.0);
        painter.fillPath(QuorvelLogo::markPath(), QColor::fromRgba(0xFF183222));
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Runs the shut-down and reports how it ended.
QCoro::Task<> runShutdown(WindowTrayService::Shutdown shutdown, std::shared_ptr<OneShotResult> done)
{
    // Both parameters are held by value in the coroutine, so it can go on after the service is
    // gone or has stopped waiting. A failure is stored in done for exitApplication() to read.
    try {
        QCoro::Task<> stopping = shutdown();
        co_await stopping;
        done->complete(true);
    } catch (const std::exception &error) {
        done->fail(QString::fromUtf8(error.what()));
    }
}

} // namespace

WindowTrayService::WindowTrayService(MainWindow &window, AppSettings &settings, TaskbarAlert &alert, Shutdown onShutdown,
                                     ExitTimings timings, Terminate terminate, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_settings(settings)
    , m_alert(alert)
    , m_onShutdown(std::move(onShutdown))
    , m_timings(timings)
    , m_terminate(std::move(terminate))
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        logger.warning(u"Штатное закрытие не уложилось в 8 с — выходим принудительно"_s);
        // The constructor's parameter has the same name and hides the method, hence this->.
        this->terminate();
    });
}

// Defined here because the header only declares QMenu and QSystemTrayIcon, and unique_ptr needs
// the full types to delete them.
WindowTrayService::~WindowTrayService() = default;

bool WindowTrayService::systemHasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void WindowTrayService::init()
{
    connect(&m_window, &MainWindow::closeRequested, this, &WindowTrayService::onWindowClose);
    connect(&m_window, &MainWindow::focused, this, [this] { m_alert.stop(); });
    connect(&m_window, &MainWindow::restored, this, [this] { m_alert.stop(); });
    m_window.setCloseIntercepted(true);
    setupTray();
    logger.info(u"Перехват закрытия окна включён, иконка в трее создана"_s);
}

void WindowTrayService::setupTray()
{
    // Without a tray m_tray stays null; showMessage() then returns false and closing the window
    // exits.
    if (!systemHasTray()) {
        // A desktop without a tray is not a fault of the program: no error report for it.
        logger.warning(u"Не удалось создать иконку в трее"_s, u"no system tray on this desktop"_s);
        return;
    }
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(u"Открыть Quorvel Send"_s, this, &WindowTrayService::showWindow);
    // The optional actions are tested once, while the menu is built, so one set later gets no
    // entry.
    if (m_actions.sendFiles)
        m_menu->addAction(u"Отправить файлы…"_s, this, [this] { m_actions.sendFiles(); });
    if (m_actions.openSaveFolder)
        m_menu->addAction(u"Открыть папку с полученными"_s, this, [this] { m_actions.openSaveFolder(); });
    if (m_actions.pauseReceiving) {
        QAction *pause = m_menu->addAction(u"Приостановить приём"_s);
        pause->setCheckable(true);
        connect(pause, &QAction::toggled, this, [this](bool paused) { m_actions.pauseReceiving(paused); });
    }
    m_menu->addSeparator();
    m_menu->addAction(u"Выход"_s, this, [this] { startDetached(exitApplication(), "выход из приложения"); });
    m_tray = std::make_unique<QSystemTrayIcon>(trayIcon());
    m_tray->setToolTip(u"Quorvel Send"_s);
    // The icon does not take ownership of the menu; m_menu has to keep it alive.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return; // the context menu opens by itself
        if (m_hiddenToTray)
            showWindow();
        else
            m_menu->popup(QCursor::pos());
    });
    // Connected once for all messages; the handler is looked up at the moment of the click.
    connect(m_tray.get(), &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_messageClicked)
            m_messageClicked();
    });
    m_tray->show();
}

bool WindowTrayService::showMessage(const QString &title, const QString &body, std::function<void()> onClick)
{
    if (!m_tray)
        return false;
    // There is one handler, so a new message replaces that of the one before, and an empty onClick
    // clears it.
    m_messageClicked = std::move(onClick);
    m_tray->showMessage(title, body, trayIcon());
    return true;
}

void WindowTrayService::onWindowClose()
{
    // During the exit a further close click is dropped, whatever the setting says.
    if (m_exiting)
        return;
    // Without a tray a hidden window could never come back: closing always exits there.
    if (m_settings.minimizeToTray() && m_tray) {
        m_hiddenToTray = true;
        logger.info(u"Крестик нажат — сворачиваем в трей (настройка «не закрывать приложение» включена)"_s);
        rememberPlacement(m_window, m_settings);
        m_window.hide();
        return;
    }
    logger.info(u"Крестик нажат — закрываем приложение"_s);
    startDetached(exitApplication(), "выход из приложения");
}

void WindowTrayService::startHidden()
{
    // Only the flag is set, so that the first click on the icon shows the window instead of the
    // menu.
    m_hiddenToTray = true;
    logger.info(u"Запуск вместе с системой — окно ждёт в трее"_s);
}

void WindowTrayService::showWindow()
{
    m_hiddenToTray = false;
    m_alert.stop();
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

QCoro::Task<> WindowTrayService::exitApplication()
{
    // A second call returns at once; it does not wait for the exit already running.
    if (m_exiting)
        co_return;
    m_exiting = true;
    logger.info(u"Завершение приложения"_s);
    // Started before the clean-up so that it covers the whole sequence. By default the clean-up
    // may take 5 s and the last wait 1.5 s, 6.5 s together, which stays under the watchdog's 8 s.
    m_watchdog.start(m_timings.watchdog);

    // The service may be destroyed while the coroutine is suspended, so no member is touched after
    // the wait until this pointer has been checked.
    const QPointer<WindowTrayService> self(this);
    const auto done = std::make_shared<OneShotResult>();
    // Started on its own, so that the limit ends the waiting and not the clean-up itself.
    startDetached(runShutdown(m_onShutdown, done), "освобождение ресурсов при выходе");
    QCoro::Task<bool> waiting = waitFor(done, m_timings.shutdownLimit);
    const bool finished = co_await waiting;
    if (!self)
        co_return;
    // A timeout and a failed clean-up are both just logged; the exit goes on either way.
    if (!finished || done->error())
        logger.warning(u"Освобождение ресурсов прервано"_s, done->error().value_or(u"time limit"_s));

    if (m_tray) {
        m_tray->hide();
        m_tray.reset();
    }
    logger.info(u"Иконка из трея убрана"_s);
    rememberPlacement(m_window, m_settings);
    // Must come before close(): an intercepted close would come back as a request, which
    // onWindowClose() ignores by now.
    m_window.setCloseIntercepted(false);
    logger.info(u"Перехват закрытия снят"_s);
    m_window.close();
    logger.info(u"Окно закрыто, ждём завершения процесса"_s);
    // The watchdog is stopped first so that terminate() is not reached a second time. With this as
    // context, the timer is dropped if the service is destroyed earlier.
    QTimer::singleShot(m_timings.lastWait, this, [this] {
        m_watchdog.stop();
        terminate();
    });
}

void WindowTrayService::terminate()
{
    logger.info(u"Процесс завершается"_s);
    // The log is closed before either ending, since nothing after this point is sure to run.
    AppLog::instance().dispose();
    if (m_terminate) {
        m_terminate();
        return;
    }
    // _Exit() skips destructors and exit handlers and may leave stdio buffers unwritten, so the
    // open output streams are flushed by hand.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace quorvel
