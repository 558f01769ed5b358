// How long an error record holds up the event loop while the report queue is full: each
// error is logged, and the next log record is made by a call posted right after it, so the
// gap between the two is the reporter's whole work for that error (redaction, the queue
// append, trimming). No report host: the queue never drains, as on a machine offline.

#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// A queue file already at its limit: count reports of excerptBytes each.
void fillQueue(const QString &path, int count, int excerptBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    for (int i = 0; i < count; ++i) {
        ErrorReport report;
        report.id = u"filler-%1"_s.arg(i);
        report.severity = u"error"_s;
        report.errorType = u"server: filler"_s;
        report.errorMessage = u"filler"_s;
        report.logExcerpt = QString(excerptBytes, u'x');
        report.occurredAt = QDateTime::currentDateTimeUtc();
        file.write(report.toQueueLine() + '\n');
    }
}

struct Figures
{
    double median = 0;
    double p95 = 0;
    double max = 0;
};

Figures measure(const QString &folder, int filled, int excerptBytes, int errors)
{
    const QString path = QDir(folder).filePath(u"error-reports.jsonl"_s);
    fillQueue(path, filled, excerptBytes);
    ErrorReportQueue queue(path, [](const QString &text) { AppLog::instance().warning(u"report"_s, text); });
    ReporterTimings timings;
    timings.firstFlush = std::chrono::hours(1);
    ErrorReporter reporter(u"bench"_s, true, queue, nullptr, timings);
    reporter.start();
    // Some history for the log tail every report carries.
    for (int i = 0; i < 80; ++i)
        AppLog::instance().info(u"server"_s, u"Принят файл «photo-%1.jpg» в C:\\Users\\ivan\\Downloads"_s.arg(i));

    QList<double> gaps;
    QElapsedTimer clock;
    int made = 0;
    std::function<void()> next = [&] {
        if (made == errors) {
            QCoreApplication::quit();
            return;
        }
        clock.start();
        AppLog::instance().error(u"server"_s, u"Приём оборвался: ошибка номер %1"_s.arg(++made));
        QTimer::singleShot(0, [&] {
            gaps.append(clock.nsecsElapsed() / 1e6);
            AppLog::instance().info(u"server"_s, u"следующая запись"_s);
            QTimer::singleShot(0, next);
        });
    };
    QTimer::singleShot(0, next);
    QCoreApplication::exec();
    std::sort(gaps.begin(), gaps.end());
    return {gaps[gaps.size() / 2], gaps[static_cast<qsizetype>(gaps.size() * 0.95)], gaps.last()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int errors = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir logs;
    AppLog::instance().attachFile(logs.filePath(u"logs"_s));
    std::printf("| full queue | errors | median ms | p95 ms | max ms |\n|---|---|---|---|---|\n");
    struct Scenario
    {
        const char *name;
        int filled;
        int excerptBytes;
    };
    for (const Scenario &s : {Scenario{"500 reports of 3 KB", 500, 3000}, Scenario{"125 reports of 17 KB (2 MiB)", 130, 17000}}) {
        QTemporaryDir folder;
        const Figures f = measure(folder.path(), s.filled, s.excerptBytes, errors);
        std::printf("| %s | %d | %.2f | %.2f | %.2f |\n", s.name, errors, f.median, f.p95, f.max);
    }
    return 0;
}
