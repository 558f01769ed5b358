#include "app/window_app.h"

#include "app/crash_hooks.h"
#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "platform/autostart.h"
#include "platform/desktop_notifier.h"
#include "platform/interrupt_watcher.h"
#include "state/app_runtime.h"
#include "state/start_with_system.h"
#include "state/window_hand_off.h"
#include "state/file_actions.h"
#include "state/window_hand_off.h"
#include "ui/desktop_alerts.h"
#include "ui/main_window.h"
#include "ui/qt_russian.h"
#include "ui/screens/home_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/views/send_view.h"
#include "ui/window_placement.h"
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
    // One non-empty variable is enough, so QT_QPA_PLATFORM=offscreen passes with no display at
    // all; a DISPLAY set to an empty string counts as missing.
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

namespace {

// The files and folders the command line gave, as full paths.
QStringList givenPaths(const QStringList &arguments)
{
    QStringList paths;
    for (const QString &path : arguments)
        paths.append(QFileInfo(path).absoluteFilePath());
    return paths;
}

// The exit code of a start that handed its paths to the window already running; nothing when
// this start is to be the window.
std::optional<int> handToRunningWindow(WindowHandOff &handOff, const QStringList &paths)
{
    switch (handOff.claimOrHandOver(paths, std::chrono::seconds(10))) {
    case WindowHandOff::Outcome::claimed:
        return std::nullopt;
    case WindowHandOff::Outcome::handedOver:
        return 0;
    case WindowHandOff::Outcome::noAnswer:
        std::fprintf(stderr, "quorvel-send: the window is already open but does not answer\n");
        return 1;
    }
    return 1;
}

// The window's content, and the taskbar it flashes in.
HomeScreen *fillWindow(MainWindow &window, AppRuntime &runtime)
{
#ifdef Q_OS_WIN
    runtime.taskbarAlert().setWindow(
        systemTaskbarWindow([&window] { return static_cast<std::uintptr_t>(window.winId()); }));
#else
    runtime.taskbarAlert().setWindow(std::make_unique<WindowTaskbar>(&window));
#endif
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *home = new HomeScreen(runtime.controller(), runtime.settings(), DesktopHooks::system());
    layout->addWidget(home);
    if (runtime.settings().damagedCopy()) {
        // The controller's notices are its own; this one is known before any screen listens.
        emit runtime.controller().noticeAdded(
            {u"Файл настроек был повреждён — сохранили его копию и начали новый"_s, std::nullopt, true});
    }
    return home;
}

// The window's size and place, kept as the user leaves it a moment after the last move, so
// that a run that ends by force keeps it too.
void keepPlacement(MainWindow &window, AppSettings &settings)
{
    auto *saver = new QTimer(&window);
    saver->setSingleShot(true);
    saver->setInterval(1000);
    QObject::connect(&window, &MainWindow::placementChanged, saver, qOverload<>(&QTimer::start));
    QObject::connect(saver, &QTimer::timeout, &window, [&window, &settings] {
        if (window.isVisible() && !window.isMinimized())
            rememberPlacement(window, settings);
    });
}

// The network comes up once the window has been seen, or at once for a window that waits in
// the tray, and is checked when the program comes back to the foreground.
void startNetworkOnceShown(QApplication &app, MainWindow &window, AppController &controller, bool waitsInTray)
{
    const auto startNetwork = [&controller, asked = std::make_shared<bool>(false)] {
        if (std::exchange(*asked, true))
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
            startDetached(controller.handleResumed(), "проверка сервера приёма после возврата");
    });
}

// Sending files starts the send view's file picker in the window brought up; the save folder
// opens in the file manager; pausing turns every request down until it is resumed.
WindowTrayService::Actions trayActions(AppController &controller, QPointer<HomeScreen> home,
                                       std::function<void()> bringUp)
{
    WindowTrayService::Actions actions;
    actions.sendFiles = [home, bringUp] {
        bringUp();
        if (!home)
            return;
        home->selectSection(AppSection::send);
        if (auto *view = dynamic_cast<SendView *>(home->currentView()))
            view->filePanel()->pickFiles();
    };
    actions.openSaveFolder = [&controller] { openFolder(controller.saveDirectory()); };
    actions.pauseReceiving = [&controller](bool paused) { controller.setReceivingPaused(paused); };
    return actions;
}

// The desktop's notifications come while the window is out of sight, bring it up when clicked,
// and fall back on the tray's message.
DesktopAlerts::Seams alertSeams(MainWindow &window, WindowTrayService &tray, std::function<void()> bringUp)
{
    return {[&window] { return window.isVisible() && !window.isMinimized() && window.isActiveWindow(); },
            std::move(bringUp), [](const QString &folder) { openFolder(folder); },
            [&tray](const QString &title, const QString &body, std::function<void()> onClick) {
                return tray.showMessage(title, body, std::move(onClick));
            }};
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
    const QStringList arguments = QApplication::arguments().mid(1);
    // Started with the session: the window waits in the tray, with nothing to queue.
    const bool trayStart = arguments == QStringList{QString::fromUtf16(autostart::trayArgument)};
    const QStringList paths = trayStart ? QStringList() : givenPaths(arguments);
    WindowHandOff handOff(WindowHandOff::defaultFolder(), WindowHandOff::nameFor(AppSettings::storeFileFromEnvironment()));
    if (const std::optional<int> handedOver = handToRunningWindow(handOff, paths))
        return *handedOver;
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
    HomeScreen *home = fillWindow(window, runtime);
    placeWindow(window, runtime.settings(), MainWindow::initialSize);
    // Without a tray a window waiting in it could never be brought up: it shows as usual.
    const bool waitsInTray = trayStart && WindowTrayService::systemHasTray();
    if (!waitsInTray)
        window.show();
    keepPlacement(window, runtime.settings());
    if (!waitsInTray)
        window.activateWindow();
    renewStartWithSystem(runtime.settings(), QCoreApplication::applicationFilePath());

    WindowTrayService tray(window, runtime.settings(), runtime.taskbarAlert(), [&controller, &seams] {
        return seams.shutdown ? seams.shutdown(controller) : controller.shutdown();
    });
    const auto bringUp = [&window, &tray] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        tray.showWindow();
    };
    tray.setActions(trayActions(controller, home, bringUp));
    tray.init();
    if (waitsInTray)
        tray.startHidden();
    logger.info(u"Окно и трей готовы"_s);

    DesktopAlerts alerts(controller, makeDesktopNotifier(), alertSeams(window, tray, bringUp));

    startDetached(queueGiven(controller, home, paths), "файлы, переданные при запуске");
    QObject::connect(&handOff, &WindowHandOff::pathsArrived, &window, [&controller, home, bringUp](const QStringList &files) {
        logger.info(u"Следующий запуск передал окну путей: "_s + QString::number(files.size()));
        startDetached(queueGiven(controller, home, files), "файлы, переданные следующим запуском");
        bringUp();
    });
    runtime.reporter().start();
    startNetworkOnceShown(app, window, controller, waitsInTray);
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &tray, [&tray] {
        startDetached(tray.exitApplication(), "выход по сигналу");
    });

    if (seams.started)
        seams.started(controller, window);
    return QApplication::exec();
}

} // namespace quorvel
