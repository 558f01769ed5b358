#include "app/window_app.h"

#include "app/crash_hooks.h"
#include "app/loop_probe.h"
#include "cli/console.h"
#include "core/logging/app_log.h"
#include "state/app_runtime.h"
#include "ui/main_window.h"
#include "ui/qt_russian.h"
#include "ui/screens/home_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/window_taskbar.h"
#include "ui/window_tray_service.h"

#ifdef Q_OS_WIN
#include "state/taskbar_window.h"
#endif

#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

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

bool testSwitch(const char *name)
{
    return qEnvironmentVariableIntValue(name) == 1;
}

// For the tests of the exit sequence: a shut-down that never ends.
QCoro::Task<> neverEnds()
{
    QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::hours(1));
    co_await waiting;
}

QCoro::Task<> sendForBenchmark(AppController &controller, QString path, QString target)
{
    QCoro::Task<> adding = controller.addFiles({path});
    co_await adding;
    const RemoteDevice device{u"bench"_s, u"Замер"_s, target.section(u':', 0, 0), target.section(u':', 1).toInt(),
                              u"linux"_s, {}};
    logger.info(u"Замер: отправляем "_s + QString::number(controller.selectedFiles().size()) + u" файл(ов)"_s);
    controller.sendSelectionTo(device);
}

} // namespace

int runWindow(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "quorvel-send: no display found, and the window needs one. "
                             "Without a desktop use the command line: quorvel-send --help\n");
        return 1;
    }
    QuorvelApplication app(argc, argv);
    QApplication::setApplicationName(u"Quorvel Send"_s);
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setQuitOnLastWindowClosed(false); // the exit sequence ends the process
    buildAppTheme(app);
    loadQtRussian(app);

    AppRuntime runtime;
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
    layout->addWidget(new HomeScreen(controller, runtime.settings(), DesktopHooks::system()));
    if (runtime.settings().damagedCopy()) {
        // The controller's notices are its own; this one is known before any screen listens.
        emit controller.noticeAdded(
            {u"Файл настроек был повреждён — сохранили его копию и начали новый"_s, std::nullopt, true});
    }
    window.centre();
    window.show();
    window.activateWindow();

    const bool hangShutdown = testSwitch("QUORVEL_TEST_HANG_SHUTDOWN");
    WindowTrayService tray(window, runtime.settings(), runtime.taskbarAlert(), [&controller, hangShutdown] {
        return hangShutdown ? neverEnds() : controller.shutdown();
    });
    tray.init();
    logger.info(u"Окно и трей готовы"_s);
    runtime.reporter().start();

    QObject::connect(&window, &MainWindow::firstFrameShown, &window, [&controller] {
        QTimer::singleShot(400, &controller, [&controller] {
            logger.info(u"Поднимаем сеть после появления окна"_s);
            controller.init();
        });
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &controller, [&controller](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            controller.handleResumed();
    });
    cli::InterruptWatcher interrupts;
    QObject::connect(&interrupts, &cli::InterruptWatcher::interrupted, &tray, [&tray] { tray.exitApplication(); });

    std::unique_ptr<LoopProbe> loopProbe;
    if (LoopProbe::requested())
        loopProbe = std::make_unique<LoopProbe>();
    // For the window benchmark: once the network is up, a path queued as a drop would queue
    // it, and the queue sent to one address.
    const QString benchPath = qEnvironmentVariable("QUORVEL_BENCH_SEND_PATH");
    const QString benchTarget = qEnvironmentVariable("QUORVEL_BENCH_SEND_TO");
    if (!benchPath.isEmpty() && !benchTarget.isEmpty())
        QObject::connect(&controller, &AppController::changed, &window, [&controller, benchPath, benchTarget] {
            static bool started = false;
            if (started || !controller.isReady())
                return;
            started = true;
            sendForBenchmark(controller, benchPath, benchTarget);
        });

    // For the crash-hook tests: an error thrown out of an event handler, one that nothing can
    // catch, and a fatal message of Qt's.
    if (const int throwAfter = qEnvironmentVariableIntValue("QUORVEL_TEST_THROW_AFTER_MS"); throwAfter > 0) {
        QTimer::singleShot(throwAfter, &window, [] { throw std::runtime_error("test error thrown by a timer"); });
    }
    if (const int terminateAfter = qEnvironmentVariableIntValue("QUORVEL_TEST_TERMINATE_AFTER_MS"); terminateAfter > 0) {
        QTimer::singleShot(terminateAfter, &window, [] {
            try {
                throw std::runtime_error("test error nobody catches");
            } catch (...) {
                std::terminate(); // as the runtime does for an exception that leaves a noexcept function
            }
        });
    }
    if (const int fatalAfter = qEnvironmentVariableIntValue("QUORVEL_TEST_FATAL_AFTER_MS"); fatalAfter > 0) {
        QTimer::singleShot(fatalAfter, &window, [] { qFatal("test fatal message"); });
    }
    return QApplication::exec();
}

} // namespace quorvel
