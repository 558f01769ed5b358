#include "app/crash_hooks.h"

#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"

#include <QStringBuilder>

#include <cstdlib>
#include <exception>
#include <typeinfo>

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

void onTerminate()
{
    const Caught caught = std::current_exception() ? describeCurrent() : Caught{u"terminate"_s, u"std::terminate"_s};
    AppLog::instance().error(u"crash"_s, u"Необработанная ошибка"_s, caught.text);
    // The queue file is written at once; the urgent send needs an event loop that will not run again.
    if (lastResortReporter)
        lastResortReporter->reportError(u"critical"_s, caught.type, caught.text, std::nullopt, u"std::terminate"_s);
    AppLog::instance().dispose();
    std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtCriticalMsg:
    case QtFatalMsg:
        AppLog::instance().error(u"app"_s, u"Qt: "_s % message);
        break;
    case QtWarningMsg:
        AppLog::instance().debug(u"app"_s, u"Qt: "_s % message);
        break;
    default:
        break;
    }
    if (type == QtFatalMsg) {
        AppLog::instance().dispose();
        std::abort();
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
