#include "app/window_app.h"

#include "app/crash_hooks.h"
#include "core/logging/app_log.h"
#include "platform/autostart.h"
#include "platform/desktop_notifier.h"
#include "platform/interrupt_watcher.h"
#include "state/app_runtime.h"
#include "state/start_with_system.h"
#include "state/window_hand_off.h"
#include "state/file_actions.h"
#include "ui/desktop_alerts.h"
#include "ui/main_window.h"
#include "ui/window_placement.h"
#include "ui/qt_russian.h"
#include "ui/screens/home_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/window_taskbar.h"
#include "ui/window_tray_service.h"

#ifdef Q_OS_WIN
#include "state/taskbar_window.h"
#endif

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

bool displayAvailable()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (qEnvironmentVariableIsSet(variable) && !qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
#else
    return true;
#endif
}

// Files and folders given on a command line, this one's or a later start's, go where a drop
// onto the window puts them.
QCoro::Task<> queueGiven(AppController &controller, QPointer<HomeScreen> home, QStringList paths)
{
    if (paths.isEmpty())
        co_return;
    if (home)
        home->selectSection(AppSection::send);
    const QPointer<AppController> alive(&controller);
    co_await controller.addFiles(paths);
    if (alive)
        logger.info(u"В очереди на отправку файлов: "_s + QString::number(controller.selectedFiles().size()));
}

} // namespace

int runWindow(int argc, char *argv[], const WindowSeams &seams)
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "quorvel-send: no display found, and the window needs one. "
                             "Without a desktop use the command line: quorvel-send --help\n");
        return 1;
    }
    QuorvelApplication app(argc, argv);
    QApplication::setApplicationName(u"Quorvel Send"_s);
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    // Names the desktop entry, so that docks and task switchers group the window under it.
    QGuiApplication::setDesktopFileName(u"quorvel-send"_s);

    // Before the log, the settings and the network: a start that hands its files to the window
    // already running leaves no trace of its own.
    QStringList given = QApplication::arguments().mid(1);
    const bool trayStart = given == QStringList{QString::fromUtf16(autostart::trayArgument)};
    if (trayStart)
        given.clear();
    QStringList paths;
    for (const QString &path : std::as_const(given))
        paths.append(QFileInfo(path).absoluteFilePath());
    WindowHandOff handOff(WindowHandOff::defaultFolder(), WindowHandOff::nameFor(AppSettings::storeFileFromEnvironment()));
    switch (handOff.claimOrHandOver(paths, std::chrono::seconds(10))) {
    case WindowHandOff::Outcome::claimed:
        break;
    case WindowHandOff::Outcome::handedOver:
        return 0;
    case WindowHandOff::Outcome::noAnswer:
        std::fprintf(stderr, "quorvel-send: the window is already open but does not answer\n");
        return 1;
    }
    QApplication::setQuitOnLastWindowClosed(false); // the exit sequence ends the process
    buildAppTheme(app);
    loadQtRussian(app);

    ControllerOptions options;
    options.historyFile = AppSettings::historyFileFor(AppSettings::storeFileFromEnvironment());
    AppRuntime runtime(nullptr, std::move(options));
    app.setReporter(&runtime.reporter());
    installLastResortHooks(runtime.reporter());
    AppController &controller = runtime.controller();

    MainWindow window;
#ifdef Q_OS_WIN
    runtime.taskbarAlert().setWindow(
        systemTaskbarWindow([&window] { return static_cast<std::uintptr_t>(window.winId()); }));
#else
    runtime.taskbarAlert().setWindow(std::make_unique<WindowTaskbar>(&window));
#endif
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *home = new HomeScreen(controller, runtime.settings(), DesktopHooks::system());
    layout->addWidget(home);
    if (runtime.settings().damagedCopy()) {
        // The controller's notices are its own; this one is known before any screen listens.
        emit controller.noticeAdded(
            {u"Файл настроек был повреждён — сохранили его копию и начали новый"_s, std::nullopt, true});
    }
    placeWindow(window, runtime.settings(), MainWindow::initialSize);
    // Started with the session, the window waits in the tray; without a tray it could never be
    // brought up, so it shows as usual.
    const bool waitsInTray = trayStart && WindowTrayService::systemHasTray();
    if (!waitsInTray)
        window.show();
    // Kept as the user leaves it, a moment after the last move, so that a run that ends by
    // force keeps it too.
    QTimer placementSaver;
    placementSaver.setSingleShot(true);
    placementSaver.setInterval(1000);
    QObject::connect(&window, &MainWindow::placementChanged, &placementSaver, qOverload<>(&QTimer::start));
    QObject::connect(&placementSaver, &QTimer::timeout, &window, [&window, &runtime] {
        if (window.isVisible() && !window.isMinimized())
            rememberPlacement(window, runtime.settings());
    });
    if (!waitsInTray)
        window.activateWindow();
    renewStartWithSystem(runtime.settings(), QCoreApplication::applicationFilePath());

    WindowTrayService tray(window, runtime.settings(), runtime.taskbarAlert(), [&controller, &seams] {
        return seams.shutdown ? seams.shutdown(controller) : controller.shutdown();
    });
    tray.init();
    if (waitsInTray)
        tray.startHidden();
    logger.info(u"Окно и трей готовы"_s);

    const auto bringUp = [&window, &tray] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        tray.showWindow();
    };
    DesktopAlerts alerts(controller, makeDesktopNotifier(),
                         {[&window] { return window.isVisible() && !window.isMinimized() && window.isActiveWindow(); },
                          bringUp, [](const QString &folder) { openFolder(folder); },
                          [&tray](const QString &title, const QString &body, std::function<void()> onClick) {
                              return tray.showMessage(title, body, std::move(onClick));
                          }});

    queueGiven(controller, home, paths);
    QObject::connect(&handOff, &WindowHandOff::pathsArrived, &window, [&window, &tray, &controller, home](const QStringList &files) {
        logger.info(u"Следующий запуск передал окну путей: "_s + QString::number(files.size()));
        queueGiven(controller, home, files);
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        tray.showWindow();
    });
    runtime.reporter().start();

    bool networkAsked = false;
    const auto startNetwork = [&controller, &networkAsked] {
        if (std::exchange(networkAsked, true))
            return; // a window shown from the tray later has its network already
        QTimer::singleShot(400, &controller, [&controller] {
            logger.info(u"Поднимаем сеть после появления окна"_s);
            controller.init();
        });
    };
    QObject::connect(&window, &MainWindow::firstFrameShown, &window, startNetwork);
    if (waitsInTray)
        startNetwork();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &controller, [&controller](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            controller.handleResumed();
    });
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &tray, [&tray] { tray.exitApplication(); });

    if (seams.started)
        seams.started(controller, window);
    return QApplication::exec();
}

} // namespace quorvel
