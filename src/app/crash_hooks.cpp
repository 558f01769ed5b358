#include "app/crash_hooks.h"

#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"

#include <QStringBuilder>

#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <utility>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

ErrorReporter *lastResortReporter = nullptr;

struct Caught
{
    QString type;
    QString text;
};

Caught describeCurrent()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return {QString::fromLatin1(typeid(error).name()), QString::fromUtf8(error.what())};
    } catch (...) {
        return {u"unknown"_s, u"an exception that is not a std::exception"_s};
    }
}

// Makes the last report of a process that is about to end: logged, written to the queue file
// before this returns (the next start sends it), and the log closed. Only once: a fatal message
// raised while reporting must not start it over.
void reportAndEnd(const QString &message, const QString &type, const QString &text, const QString &context)
{
    static bool ending = false;
    if (!std::exchange(ending, true)) {
        AppLog::instance().error(u"crash"_s, message, text);
        if (lastResortReporter)
            lastResortReporter->reportBeforeExit(u"critical"_s, type, text, std::nullopt, context);
        AppLog::instance().dispose();
    }
    std::abort();
}

void onTerminate()
{
    const Caught caught = std::current_exception() ? describeCurrent() : Caught{u"terminate"_s, u"std::terminate"_s};
    reportAndEnd(u"Необработанная ошибка"_s, caught.type, caught.text, u"std::terminate"_s);
}

void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtCriticalMsg:
        AppLog::instance().error(u"app"_s, u"Qt: "_s % message);
        break;
    case QtFatalMsg:
        // The log listener that turns errors into reports runs from the event loop, which
        // will not run again: report here.
        reportAndEnd(u"Qt: "_s % message, u"QtFatalMsg"_s, message, u"qFatal"_s);
        break;
    case QtWarningMsg:
        AppLog::instance().debug(u"app"_s, u"Qt: "_s % message);
        break;
    default:
        break;
    }
}

} // namespace

QuorvelApplication::QuorvelApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool QuorvelApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const Caught caught = describeCurrent();
        const QString where = u"QApplication::notify → "_s % QString::fromLatin1(receiver->metaObject()->className());
        AppLog::instance().error(u"crash"_s, caught.text, where);
        if (m_reporter)
            m_reporter->reportError(u"error"_s, caught.type, caught.text, std::nullopt, where);
        return false;
    }
}

void installLastResortHooks(ErrorReporter &reporter)
{
    lastResortReporter = &reporter;
    std::set_terminate(onTerminate);
    qInstallMessageHandler(onQtMessage);
}

} // namespace quorvel
