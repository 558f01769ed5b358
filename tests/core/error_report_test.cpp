/*
 * Pins down two things: how an error report becomes JSON and is read back, and how user data is
 * masked in free text. The report tests start from one shared sample, write it as an event or as a
 * queue line wrapping that event with its id, then parse lines both well-formed and damaged. The
 * masking tests compare whole output strings, so a mask that takes too much fails as surely as one
 * that takes too little. They run first without knowledge of the user, then with made-up home
 * folders and logins, and last with the account running the test.
 */
#include "core/reporting/error_report.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The values are picked to stress the writer: Cyrillic text, a line break that JSON must escape,
// and 345 ms that the written time drops. `extra` stays unset, so each test chooses its own.
ErrorReport sample()
{
    ErrorReport report;
    report.id = u"r1"_s;
    report.severity = u"error"_s;
    report.errorType = u"server: Приём оборвался"_s;
    report.errorMessage = u"обрыв"_s;
    report.logExcerpt = u"line\nline"_s;
    report.occurredAt = QDateTime(QDate(2025, 3, 14), QTime(6, 30, 12, 345), Qt::UTC);
    report.device = ReportDevice{u"dev"_s, u"Офис"_s, u"windows"_s, u"0.1.0"_s, u"10.0"_s};
    return report;
}

TEST(ErrorReport, EventJsonIsByteExactAndExtraOnlyWhenNotEmpty)
{
    ErrorReport report = sample();
    report.extra.emplace();
    const QByteArray event = R"({"severity":"error","error_type":"server: Приём оборвался","error_message":"обрыв",)"
                             R"("log_excerpt":"line\nline","occurred_at":"2025-03-14T06:30:12Z","device":{"device_id":"dev",)"
                             R"("device_name":"Офис","platform":"windows","app_version":"0.1.0","os_version":"10.0"}})";
    EXPECT_EQ(toJsonBytes(report.toJson()), event);
    report.extra->append({u"k"_s, u"v"_s});
    EXPECT_TRUE(toJsonBytes(report.toJson()).endsWith(R"(,"extra":{"k":"v"}})"));
    // The id stands beside the event in the queue line, not inside it; the event bytes above carry
    // no id.
    EXPECT_TRUE(report.toQueueLine().startsWith(R"({"id":"r1","event":{"severity")"));
}

TEST(ErrorReport, QueueLineRoundTripsToTheSecond)
{
    ErrorReport report = sample();
    report.extra = QList<std::pair<QString, QString>>{{u"a"_s, u"1"_s}};
    const std::optional<ErrorReport> read = ErrorReport::fromQueueLine(report.toQueueLine());
    ASSERT_TRUE(read.has_value());
    // The lines are compared, not the reports: 06:30:12.345 is written as 06:30:12Z, so the time
    // read back has lost its milliseconds.
    EXPECT_EQ(read->toQueueLine(), report.toQueueLine());
    EXPECT_EQ(read->occurredAt, QDateTime(QDate(2025, 3, 14), QTime(6, 30, 12), Qt::UTC));
}

TEST(ErrorReport, ReadingALineIsLenientWhereItMayBeAndRejectsWrongTypes)
{
    const QRegularExpression hex(u"^[0-9a-f]+$"_s);
    const auto read = [](const char *line) { return ErrorReport::fromQueueLine(QByteArray(line)); };

    // A blank id is replaced by a generated one in lowercase hex, severity is trimmed and
    // lowercased, and a null `error_type` reads as empty text.
    const auto blankId = read(R"({"id":"  ","event":{"severity":"CRITICAL ","error_type":null}})");
    ASSERT_TRUE(blankId.has_value());
    EXPECT_TRUE(hex.match(blankId->id).hasMatch()) << blankId->id.toStdString();
    EXPECT_EQ(blankId->severity, u"critical"_s);
    EXPECT_EQ(blankId->errorType, QString());
    EXPECT_EQ(blankId->device, ReportDevice{});
    EXPECT_LE(std::abs(blankId->occurredAt.secsTo(QDateTime::currentDateTimeUtc())), 5); // no date: now

    // An unknown severity falls back to "error", 09:30:12 at +03:00 becomes 06:30:12 UTC, and the
    // number 42 in `extra` becomes the text "42".
    const auto odd = read(R"({"id":"x","event":{"severity":"fatal","occurred_at":"2025-03-14T09:30:12+03:00",)"
                          R"("device":"not an object","extra":{"n":42,"s":"t"}}})");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->severity, u"error"_s);
    EXPECT_EQ(ErrorReport::formatUtc(odd->occurredAt), u"2025-03-14T06:30:12Z"_s);
    EXPECT_EQ(odd->extra, (QList<std::pair<QString, QString>>{{u"n"_s, u"42"_s}, {u"s"_s, u"t"_s}}));

    // A wrong type is fatal here for the id, the event, or a text field. A `device` that is a
    // string was tolerated above, yet a device object whose `device_id` is a number rejects the
    // whole line.
    for (const char *unreadable : {R"({"id":"x","event":{"error_type":42}})", R"({"id":5,"event":{}})",
                                   R"({"id":"x","event":[]})", R"({"id":"x"})", R"([1])", "not json",
                                   R"({"id":"x","event":{"severity":1}})",
                                   R"({"id":"x","event":{"device":{"device_id":7}}})"})
        EXPECT_FALSE(read(unreadable).has_value()) << unreadable;
}

TEST(ErrorReport, SeverityClipAndTime)
{
    EXPECT_EQ(ReportSeverity::normalize(u" Warning"_s), u"warning"_s);
    EXPECT_EQ(ReportSeverity::normalize(std::nullopt), u"error"_s);
    // The limit is inclusive: 2001 characters lose one, while exactly 2000 pass unchanged.
    EXPECT_EQ(ErrorReport::clip(QString(2001, u'x'), 2000), QString(2000, u'x'));
    EXPECT_EQ(ErrorReport::clip(QString(2000, u'y'), 2000), QString(2000, u'y'));
    const QDateTime ahead(QDate(2025, 3, 14), QTime(9, 30, 12, 345), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(ErrorReport::formatUtc(ahead), u"2025-03-14T06:30:12Z"_s);
}

TEST(Redaction, MasksQuotedNamesAndPathsButNotUrls)
{
    // A path inside quotes yields a single mask with the quotes kept, and an unquoted one ends
    // before the next word. A lone segment such as /tmp is left alone.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"Не удалось открыть «C:\\Users\\user\\a.txt»"_s, u"Не удалось открыть «…»"_s},
        {u"open C:\\Users\\user\\a.txt failed"_s, u"open … failed"_s},
        {u"read /home/user/docs/a.txt"_s, u"read …"_s},
        {u"see https://example.org/a/b"_s, u"see https://example.org/a/b"_s},
        {u"in /tmp only"_s, u"in /tmp only"_s},
        {u"«a» and «b»"_s, u"«…» and «…»"_s},
        {QString(), QString()},
    };
    for (const auto &[text, redacted] : cases)
        EXPECT_EQ(redactUserData(text), redacted) << text.toStdString();
}

TEST(Redaction, TheUsersOwnFolderAndLoginGoInEverySpelling)
{
    struct Case
    {
        // Empty means no home folder is known, so just the generic path patterns apply.
        QString home;
        QStringList logins;
        QString text;
        QString redacted;
    };
    const QString ivanWin = u"C:\\Users\\ivan"_s;
    // The login used with this folder is "ivan.petrov", so masking the login alone would leave
    // "Ivan Petrov" readable; the folder itself has to match, space included.
    const QString petrovWin = u"C:\\Users\\Ivan Petrov"_s;
    // Each expected text shows where a mask stops. After D:/Фото/2024 the comma goes with the
    // path, while after the bare home /root it stays. Case is ignored for a drive-letter home, but
    // /Root survives when the home is /root.
    const Case cases[] = {
        // Qt's form of a Windows path, as the folder picker gives it.
        {ivanWin, {u"ivan"_s}, u"файлы сохраняются в C:/Users/ivan/Downloads/Quorvel"_s, u"файлы сохраняются в …"_s},
        {ivanWin, {u"ivan"_s}, u"Выбрана папка: c:/users/IVAN/Desktop"_s, u"Выбрана папка: …"_s},
        {ivanWin, {u"ivan"_s}, u"папка приёма D:/Фото/2024, готово"_s, u"папка приёма … готово"_s},
        // A space in the profile folder, and in the folders and file names below it.
        {petrovWin, {u"ivan.petrov"_s}, u"open C:\\Users\\Ivan Petrov\\Documents\\a.txt failed"_s, u"open … failed"_s},
        {u"/home/ivan"_s, {u"ivan"_s}, u"read /home/ivan/My Documents/taxes 2024.pdf"_s, u"read …"_s},
        {u"/home/ivan"_s, {u"ivan"_s}, u"copy /srv/Общие папки/отчёт за май.docx failed"_s, u"copy … failed"_s},
        // A home of one segment, which the generic pattern leaves alone, and its case on Linux.
        {u"/root"_s, {}, u"cwd /root, next /Root"_s, u"cwd …, next /Root"_s},
        // UNC paths in both forms and file URLs.
        {ivanWin, {u"ivan"_s}, u"cannot read \\\\NAS\\share\\private\\a.txt now"_s, u"cannot read … now"_s},
        {ivanWin, {u"ivan"_s}, u"cannot read //NAS/share/private/a.txt now"_s, u"cannot read … now"_s},
        {ivanWin, {u"ivan"_s}, u"open file:///C:/Data/a%20b.txt and FILE://nas/x"_s, u"open … and …"_s},
        {u"/home/ivan"_s, {u"ivan"_s}, u"open file:///srv/a.txt"_s, u"open …"_s},
        // The login name wherever it stands as a word, in any case; not inside another word.
        {ivanWin, {u"ivan"_s}, u"device IVAN-PC of ivan@corp, not ivanov"_s, u"device …-PC of …@corp, not ivanov"_s},
        {u"/home/иван"_s, {u"иван"_s}, u"Иван: ошибка в /home/иван"_s, u"…: ошибка в …"_s},
        // What must stay: URLs, a single segment, short logins, the word after a path.
        {ivanWin, {u"ivan"_s}, u"see https://example.org/a/b and /tmp"_s, u"see https://example.org/a/b and /tmp"_s},
        {u"/home/a"_s, {u"a"_s}, u"a /tmp note"_s, u"a /tmp note"_s},
        {QString(), {}, u"read /home/user/docs/a.txt"_s, u"read …"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Passing the traces explicitly keeps the result independent of the account and system
        // running the test.
        EXPECT_EQ(redactUserData(c.text, UserTraces(c.home, c.logins)), c.redacted);
    }
}

// The real profile folder of whoever runs this, as the system, Qt and the environment spell
// it: %USERPROFILE% with backslashes, Qt's forward slashes, and on Windows any case.
TEST(Redaction, ThisUsersOwnFolderGoesAsEverySourceSpellsIt)
{
    const QString home = QDir::homePath();
    QStringList spellings = {home, QDir::toNativeSeparators(home)};
#if defined(_WIN32)
    spellings += {qEnvironmentVariable("USERPROFILE"), home.toUpper(), QDir::toNativeSeparators(home).toLower()};
#endif
    const UserTraces traces = UserTraces::ofThisUser();
    for (const QString &spelling : spellings) {
        // The file name has spaces, so a mask that stopped at the first one would leave "за
        // май.txt" behind.
        const QString text = u"не удалось открыть "_s + QDir::toNativeSeparators(spelling + u"/Documents/отчёт за май.txt"_s);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(redactUserData(text, traces), u"не удалось открыть …"_s);
    }
}

} // namespace
