/*
 * Runs ErrorReporter from end to end: logged errors and direct calls become masked reports in a
 * file queue, and flushes send them to a local fake HTTPS service. The service's answer decides
 * whether reports leave the queue, wait for a retry or are dropped. Retry times, repeats and the
 * daily send follow a clock that stands still until a test moves it, while the timers run in real
 * time on the event loop. That is why tests spin or wait after they log, start the reporter or
 * expect a send.
 */
#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"

#include "support/fake_report_service.h"
#include "support/logged.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using http::HttpResponse;

namespace {

// A reporter with a queue in a temporary folder, a sender to the fake service, a clock the
// test moves, and timers short enough to watch.
class ReporterTest : public testing::Test
{
protected:
    // The report service speaks HTTPS with a certificate made by openssl; the test command
    // installs it on Linux, where its absence is a failure.
    void SetUp() override
    {
        // The log is one object for the whole process; lines from an earlier test would otherwise
        // turn up in report excerpts and in the messages counted here.
        AppLog::instance().clear();
        if (const std::optional<QString> reason = service.server.unavailableReason()) {
#if defined(_WIN32)
            GTEST_SKIP() << reason->toStdString();
#else
            FAIL() << reason->toStdString();
#endif
        }
    }

    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so requests still open can end while the
        // queue and the sender exist.
        service.release();
        test::spin(20);
    }

    std::unique_ptr<ErrorReporter> makeReporter(bool enabled = true, bool withSender = true,
                                                std::chrono::milliseconds tick = std::chrono::milliseconds(20))
    {
        ReporterTimings timings;
        // An hour keeps the first flush out of the way, so sends come only from the tick, an
        // explicit flush or a critical report.
        timings.firstFlush = std::chrono::hours(1);
        timings.tick = tick;
        // The clock reads the fixture's time at each call, so moving it takes effect at once. The
        // reporter must not outlive the fixture.
        timings.clock = [this] { return now; };
        // A null sender stands for a program with no report host configured.
        return std::make_unique<ErrorReporter>(u"device-1"_s, enabled, queue, withSender ? &sender : nullptr, timings);
    }

    // True when the flush got through the queue, even by dropping rejected reports; false when
    // reports stay behind or reporting is off. A direct flush does not wait for the retry time.
    bool flushed(ErrorReporter &reporter) { return QCoro::waitFor(reporter.flush()); }

    // Each call makes new messages, so none of them counts as a repeat.
    void queueReports(ErrorReporter &reporter, int count)
    {
        for (int i = 0; i < count; ++i)
            reporter.report(u"error"_s, u"t"_s, u"message %1"_s.arg(++m_made));
    }

    QList<int> batchSizes() const
    {
        QList<int> sizes;
        // A body that is not JSON or has no events, such as an urgent report, counts as 0.
        for (const QByteArray &body : service.bodies)
            sizes.append(static_cast<int>(parseJson(body).value_or(Json::object()).value("events", Json::array()).size()));
        return sizes;
    }

    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    // The order matters: the queue takes its path from the folder and the sender its host from the
    // service, so each must be made first and destroyed last.
    QTemporaryDir dir;
    test::FakeReportService service;
    ErrorReportQueue queue{dir.filePath(u"error-reports.jsonl"_s)};
    ErrorReportSender sender{ReportEndpoints::onHost(service.host()), std::chrono::seconds(5), {},
                             service.server.clientConfiguration()};

private:
    int m_made = 0;
};

TEST_F(ReporterTest, LogErrorsBecomeReportsOncePerFiveMinutes)
{
    auto reporter = makeReporter(true, true, std::chrono::hours(1)); // nothing leaves the queue here
    reporter->start();
    const Log serverLog(u"server"_s);
    serverLog.error(u"Приём оборвался"_s, u"disk"_s);
    serverLog.error(u"Приём оборвался"_s, u"disk"_s);
    // The reporter's own log lines are passed over, or a failed send could give rise to a new
    // report.
    Log(u"report"_s).error(u"never reported"_s);
    Log(u"crash"_s).error(u"reported by the crash hooks instead"_s);
    Log(u"server"_s).warning(u"only a warning"_s);
    test::spin(10);
    EXPECT_EQ(queue.count(), 1);

    // At 299 s the error is still a repeat, at 300 s it is new. The repeat in between does not
    // extend the five minutes, which count from the recorded report.
    now = now.addSecs(299);
    serverLog.error(u"Приём оборвался"_s, u"disk"_s);
    test::spin(10);
    EXPECT_EQ(queue.count(), 1);
    now = now.addSecs(1);
    serverLog.error(u"Приём оборвался"_s, u"disk"_s);
    test::spin(10);
    EXPECT_EQ(queue.count(), 2);

    // The type is the log's name and the message joined, and the log's detail text becomes the
    // error message.
    const ErrorReport first = queue.readOldest(1).first();
    EXPECT_EQ(first.errorType, u"server: Приём оборвался"_s);
    EXPECT_EQ(first.errorMessage, u"disk"_s);
    EXPECT_EQ(first.device.deviceId, u"device-1"_s);
    EXPECT_EQ(first.device.appVersion, u"0.1.0"_s);
}

TEST_F(ReporterTest, UserDataLeavesTheMachineMasked)
{
    auto reporter = makeReporter();
    reporter->start();
    // An info line makes no report, but it can reach the excerpt as part of the log tail, so it
    // has to be masked as well.
    Log(u"files"_s).info(u"Открыта /home/user/docs/a.txt"_s);
    Log(u"files"_s).error(u"Не удалось открыть «C:\\Users\\user\\a.txt»"_s, u"read /home/user/docs/a.txt"_s);
    test::spin(10);
    ASSERT_TRUE(flushed(*reporter));

    ASSERT_EQ(service.bodies.size(), 1);
    const QString sent = QString::fromUtf8(service.bodies.first());
    // The whole body is searched, since a path could slip through in the type, the message or the
    // excerpt.
    EXPECT_FALSE(sent.contains(u"Users"_s)) << sent.toStdString();
    EXPECT_FALSE(sent.contains(u"/home/user"_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"\"error_message\":\"read …\""_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"Не удалось открыть «…»"_s)) << sent.toStdString();
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(ReporterTest, TheUsersOwnHomeAndLoginAreMaskedHowEverTheyAreWritten)
{
    // The reporter is given no home or login, so the expected text is built from those of the
    // account running the test.
    const QString home = QDir::homePath();
    // Without a login in the environment, the profile folder's name stands for it.
    const QString login = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME", QFileInfo(home).fileName()));
    // A login of one letter is not masked, and the test could not hold for it.
    ASSERT_GE(login.size(), 2);
    auto reporter = makeReporter();
    // Nothing is started or sent here: the masks are already in place when the report enters the
    // queue. On Windows the second path mixes both slashes.
    reporter->report(u"error"_s, u"files: Выбрана папка"_s, u"Выбрана папка: "_s + home + u", вошёл "_s + login,
                     u"приёма "_s + QDir::toNativeSeparators(home) + u"/Мои документы/отчёт 1.pdf"_s);
    const QList<ErrorReport> queued = queue.readOldest(1);
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().errorMessage, u"Выбрана папка: …, вошёл …"_s);
    EXPECT_EQ(queued.first().logExcerpt, u"приёма …"_s);
}

TEST_F(ReporterTest, ACriticalReportIsSentAtOnceAndLeavesTheQueueWhenTaken)
{
    auto reporter = makeReporter();
    // Neither start nor flush is called; the severity alone sets off the send.
    reporter->report(u"critical"_s, u"std::bad_alloc"_s, u"out of memory"_s);
    ASSERT_TRUE(test::waitUntil([this] { return queue.isEmpty(); }, 5000));
    EXPECT_EQ(service.requests.first().path, "/send/report/errors/urgent");
    EXPECT_TRUE(test::loggedMessages(u"report"_s).contains(u"критическое событие отправлено немедленно"_s));

    service.answer = HttpResponse::json(503, {});
    // The severity counts as critical despite its case and the trailing space.
    reporter->report(u"CRITICAL "_s, u"other"_s, u"again"_s);
    ASSERT_TRUE(test::waitUntil([this] { return service.requests.size() == 2; }, 5000));
    // The request has arrived, but its answer may still be on the way; the loop must handle it
    // before the count means anything.
    test::spin(20);
    EXPECT_EQ(queue.count(), 1); // goes with the next batch
}

TEST_F(ReporterTest, SendsInBatchesOfAHundredAndHonoursPartialAcceptance)
{
    auto reporter = makeReporter();
    // A single flush goes on until the queue is empty: 250 is 100, 100 and 50.
    queueReports(*reporter, 250);
    EXPECT_TRUE(flushed(*reporter));
    EXPECT_EQ(batchSizes(), (QList<int>{100, 100, 50}));
    EXPECT_TRUE(queue.isEmpty());

    service.bodies.clear();
    queueReports(*reporter, 100);
    // The server takes only 40 of the 100. Those leave the queue, and the same flush goes on with
    // the other 60.
    service.script = {HttpResponse::json(200, R"({"accepted":40})")};
    EXPECT_TRUE(flushed(*reporter));
    EXPECT_EQ(batchSizes(), (QList<int>{100, 60}));
    EXPECT_TRUE(test::loggedMessages(u"report"_s).contains(u"отправлено событий: 40"_s));
}

TEST_F(ReporterTest, NothingAcceptedEndsTheFlushWithoutARetryTime)
{
    auto reporter = makeReporter();
    queueReports(*reporter, 3);
    // With nothing taken, going on would send the same three reports over and over. It is no
    // failure of the server either, so no backoff starts.
    service.answer = HttpResponse::json(200, R"({"accepted":0})");
    EXPECT_FALSE(flushed(*reporter));
    EXPECT_EQ(queue.count(), 3);
    EXPECT_FALSE(reporter->retryAt().has_value());
    EXPECT_TRUE(test::loggedMessages(u"report"_s).contains(u"отправлено событий: 0"_s));

    // A rejected batch is dropped, as keeping it would hold up the reports behind it.
    service.answer = HttpResponse::json(400, {});
    EXPECT_TRUE(flushed(*reporter));
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(test::loggedMessages(u"report"_s).contains(u"отклонено сервером и отброшено: 3"_s));
}

TEST_F(ReporterTest, FailuresBackOffAndTheTickWaitsForTheRetryTime)
{
    auto reporter = makeReporter();
    queueReports(*reporter, 1);
    service.answer = HttpResponse::json(503, {});
    // The waits are 30, 60 and 120 s, and the next would be 240. The clock stands still meanwhile,
    // so the retry time is 120 s from now.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(flushed(*reporter));
    EXPECT_EQ(reporter->retryAt(), now.addSecs(120));
    EXPECT_EQ(reporter->backoff(), std::chrono::seconds(240));

    reporter->start();
    // Several 20 ms ticks pass, but on the test's clock the retry time has not come.
    test::spin(100);
    EXPECT_EQ(service.requests.size(), 3); // the tick waits for the retry time
    // One second past the 120. The success then clears the retry time and returns the backoff to
    // 30 s.
    now = now.addSecs(121);
    service.answer = HttpResponse::json(200, {});
    ASSERT_TRUE(test::waitUntil([this] { return queue.isEmpty(); }, 5000));
    EXPECT_EQ(reporter->backoff(), std::chrono::seconds(30));
    EXPECT_FALSE(reporter->retryAt().has_value());
}

TEST_F(ReporterTest, TheFirstFlushComesOnItsOwnTimerAfterStart)
{
    ReporterTimings timings;
    // The tick is an hour away, so within this test only the first-flush timer can send.
    timings.firstFlush = std::chrono::milliseconds(50);
    timings.tick = std::chrono::hours(1);
    ErrorReporter reporter(u"device-1"_s, true, queue, &sender, timings);
    queueReports(reporter, 2);
    // Twice the timer's 50 ms: it would have fired by now if it ran from construction.
    test::spin(100);
    EXPECT_TRUE(service.requests.isEmpty()); // nothing before start()
    reporter.start();
    ASSERT_TRUE(test::waitUntil([this] { return queue.isEmpty(); }, 5000));
    EXPECT_EQ(batchSizes(), QList<int>{2});
}

TEST_F(ReporterTest, OnceADayTheTickSendsEvenWhileWaiting)
{
    auto reporter = makeReporter();
    queueReports(*reporter, 1);
    service.answer = HttpResponse::json(503, {});
    EXPECT_FALSE(flushed(*reporter));
    reporter->start();
    // A day and an hour pass at once. The service still answers 503, so the sign of the tick's
    // send is a second request, not an empty queue.
    now = now.addSecs(86400 + 3600);
    ASSERT_TRUE(test::waitUntil([this] { return service.requests.size() == 2; }, 5000));
}

TEST_F(ReporterTest, SwitchedOffNothingIsRecordedOrSent)
{
    auto reporter = makeReporter(false);
    reporter->start();
    Log(u"server"_s).error(u"boom"_s);
    test::spin(10);
    EXPECT_TRUE(queue.isEmpty());
    // A flush while switched off returns false even though the queue is empty.
    EXPECT_FALSE(flushed(*reporter));

    reporter->setEnabled(true);
    queueReports(*reporter, 2);
    // The event loop does not run between queuing and dropping, so the tick started above cannot
    // send the two reports first.
    reporter->dropPending();
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(ReporterTest, WithoutAReportHostReportsWaitInTheQueue)
{
    auto reporter = makeReporter(true, false);
    queueReports(*reporter, 2);
    EXPECT_FALSE(flushed(*reporter));
    // The second flush is there to show that the missing host is logged once and not at each try.
    EXPECT_FALSE(flushed(*reporter));
    EXPECT_EQ(queue.count(), 2);
    EXPECT_EQ(test::loggedMessages(u"report"_s).filter(u"не настроен"_s).size(), 1);
    EXPECT_TRUE(service.requests.isEmpty());
}

TEST_F(ReporterTest, ACrashReportCarriesItsContextStackAndTheLogTail)
{
    auto reporter = makeReporter();
    Log(u"app"_s).info(u"before the crash"_s);
    // The excerpt is put together as context, message, stack and then the end of the log. The line
    // logged above must be in that last part, although the reporter was never started.
    reporter->reportError(u"error"_s, u"std::runtime_error"_s, u"bad state"_s, u"#0 main"_s, u"QApplication::notify"_s);
    const ErrorReport crash = queue.readOldest(1).first();
    EXPECT_EQ(crash.errorType, u"std::runtime_error"_s);
    EXPECT_TRUE(crash.logExcerpt.startsWith(u"QApplication::notify\nbad state\n#0 main\n--- журнал приложения ---\n"_s));
    EXPECT_TRUE(crash.logExcerpt.contains(u"before the crash"_s));
}

} // namespace
