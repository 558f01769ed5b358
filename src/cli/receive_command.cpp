// quorvel-send receive: takes transfers until Ctrl+C, asking on the terminal unless --yes.

#include "cli/cli_run.h"
#include "cli/received_sessions.h"

#include "core/config/app_config.h"
#include "core/security/fingerprint.h"

#include <QStringBuilder>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null. "path" is
// there only for files that carry a relative path.
Json filesJson(const QList<FileMeta> &files)
{
    Json list = Json::array();
    for (const FileMeta &file : files) {
        Json entry = {{"name", toUtf8(file.name)}, {"size", file.size}};
        if (file.rel)
            entry["path"] = toUtf8(*file.rel);
        list.push_back(std::move(entry));
    }
    return list;
}

const char *peerKeyName(PeerKey key)
{
    switch (key) {
    case PeerKey::plain:
        return "plain";
    case PeerKey::firstContact:
        return "first_contact";
    case PeerKey::known:
        return "known";
    case PeerKey::changed:
        return "changed";
    case PeerKey::downgrade:
        return "downgrade";
    }
    return "plain";
}

// How the request came: encrypted with the code of both keys, or not; and a warning when the
// key is in doubt.
void printSecurity(Console &console, const IncomingTransferSession &session, bool askedDespiteYes)
{
    if (session.encryption)
        console.line(u"  Encrypted; code "_s % session.encryption->code % u", key "_s
                     % QString::fromLatin1(shortFingerprintOf(session.peerFingerprint))
                     % (session.trusted ? u" (trusted)"_s : QString()));
    else
        console.line(u"  Not encrypted."_s);
    if (session.peerKey == PeerKey::changed)
        console.line(u"  WARNING: this device shows another key than before; it may not be the device it claims to be."_s);
    else if (session.peerKey == PeerKey::downgrade)
        console.line(u"  WARNING: this device encrypted before and now does not; it may not be the device it claims to be."_s);
    if (askedDespiteYes)
        console.line(u"  Asking although --yes was given."_s);
}

void printRequest(Console &console, const IncomingTransferSession &session, bool askedDespiteYes)
{
    if (console.json()) {
        const auto orNull = [](const QString &text) { return text.isEmpty() ? Json(nullptr) : Json(toUtf8(text)); };
        console.event("request", {{"session", toUtf8(session.sessionId)},
                                  {"from", {{"id", toUtf8(session.peerId)}, {"name", toUtf8(session.peerName)},
                                            {"address", toUtf8(session.peerAddress)}}},
                                  {"files", filesJson(session.files)},
                                  {"total_bytes", session.totalBytes()},
                                  {"secure", session.encryption.has_value()},
                                  {"fingerprint", orNull(QString::fromLatin1(shortFingerprintOf(session.peerFingerprint)))},
                                  {"code", session.encryption ? Json(toUtf8(session.encryption->code)) : Json(nullptr)},
                                  {"trusted", session.trusted},
                                  {"key", peerKeyName(session.peerKey)}});
        return;
    }
    console.line(u"Request from "_s % Console::shown(session.peerName) % u" ("_s % session.peerAddress % u"): "_s
                 % QString::number(session.files.size()) % u" file(s), "_s % humanBytes(session.totalBytes()));
    printSecurity(console, session, askedDespiteYes);
    constexpr qsizetype listed = 10;
    for (qsizetype i = 0; i < session.files.size() && i < listed; ++i) {
        const FileMeta &file = session.files[i];
        console.line(u"  "_s % Console::shown(file.rel.value_or(file.name)) % u"  "_s % humanBytes(file.size));
    }
    if (session.files.size() > listed)
        console.line(u"  … and "_s % QString::number(session.files.size() - listed) % u" more"_s);
}

void printAnswer(Console &console, const IncomingTransferSession &session, bool accepted, bool automatic)
{
    if (console.json()) {
        console.event("answer", {{"session", toUtf8(session.sessionId)}, {"accepted", accepted}});
        return;
    }
    console.line(accepted ? (automatic ? u"Accepted (--yes)."_s : u"Accepted."_s) : u"Declined."_s);
}

// The request asked about can no longer be answered: it went unanswered for so long that the
// sender was told no, or the sender asked again under its session with a request of its own,
// which is asked about next. Either way the sender was told no to this one.
void printWithdrawn(Console &console, const IncomingTransferSession &session, bool replaced)
{
    if (console.json()) {
        // Uses the same "answer" event as a typed answer, so a reader that looks only at
        // "accepted" still sees a no. The additional key, "replaced" or "expired", tells why.
        console.event("answer", {{"session", toUtf8(session.sessionId)}, {"accepted", false},
                                 {replaced ? "replaced" : "expired", true}});
        return;
    }
    console.line(replaced ? u"The sender replaced this request: declined, the new one follows."_s
                          : u"No answer in time: declined."_s);
}

bool isReplacedBy(const std::optional<IncomingTransferSession> &next, const IncomingTransferSession &asked)
{
    // The session identifier alone is not enough, as another host could send the same one; the
    // address must match too. If nothing is pending, or something else is, the request asked about
    // has expired.
    return next && next->sessionId == asked.sessionId && next->peerAddress == asked.peerAddress;
}

void printSummary(Console &console, const ReceivedSessions::Summary &summary)
{
    if (console.json()) {
        console.event("session", {{"session", toUtf8(summary.sessionId)}, {"received", summary.received},
                                  {"failed", summary.failed}, {"not_received", summary.notReceived}});
        return;
    }
    // The text names files not received only when there are some: "3 received, 1 failed." or "3
    // received, 1 failed, 2 not received." The JSON event carries the count even when it is zero.
    console.line(u"Session from "_s % Console::shown(summary.peer) % u" finished: "_s
                 % QString::number(summary.received) % u" received, "_s % QString::number(summary.failed)
                 % u" failed"_s
                 % (summary.notReceived > 0 ? u", "_s % QString::number(summary.notReceived) % u" not received"_s
                                            : QString())
                 % u'.');
}

// The requests shown on the terminal one at a time, and the questions put about them.
class Questions
{
public:
    Questions(CliRun &run, bool acceptAll)
        : m_run(run)
        , m_controller(run.controller())
        , m_console(run.console())
        , m_acceptAll(acceptAll)
    {}

    // Files that ended, and the summaries of sessions that ended.
    void reportFinished()
    {
        for (const TransferItem &item : m_run.takeFinished()) {
            if (item.direction != TransferDirection::incoming)
                continue;
            printFinishedFile(m_console, item, u"received"_s);
            m_sessions.record(item);
        }
        for (const ReceivedSessions::Summary &summary : m_sessions.takeEnded(m_controller.transfers()))
            printSummary(m_console, summary);
    }

    // An answer belongs to the very request shown. One replaced under the same session id is a
    // new request: it is shown, and asked about, anew.
    void followRequests()
    {
        if (m_question && !m_controller.isPendingIncoming(m_question->request)) {
            printWithdrawn(m_console, m_question->request,
                           isReplacedBy(m_controller.pendingIncoming(), m_question->request));
            m_question.reset();
        }
        if (m_question)
            return;
        dropTypedAhead();
        if (const std::optional<IncomingTransferSession> request = m_controller.pendingIncoming()) {
            printRequest(m_console, *request, m_acceptAll && request->isKeyInDoubt());
            m_question = Question{*request, std::chrono::steady_clock::now() + m_controller.answerDelay()};
        }
    }

    // Answers, asks, or reads the answer typed; true when an answer counted, so that the next
    // request is looked at at once.
    bool answerOrAsk()
    {
        if (!m_question || m_question->answered)
            return false;
        if (takesWithoutAsking())
            return answer(true, true);
        if (!m_question->asked && std::chrono::steady_clock::now() >= m_question->answersFrom) {
            dropTypedAhead();
            m_question->asked = true;
            if (m_console.json())
                m_console.event("ask", {{"session", toUtf8(m_question->request.sessionId)}});
            else
                m_console.line(u"Accept? [y/N] "_s);
        } else if (m_question->asked) {
            std::deque<QString> lines = m_run.takeLines();
            if (!lines.empty() || m_run.inputClosed()) {
                const QString typed = lines.empty() ? QString() : lines.front().toLower();
                return answer(typed == u"y"_s || typed == u"yes"_s, false);
            }
        } else {
            m_run.takeLines(); // too soon to be an answer
        }
        return false;
    }

    void reportWarning()
    {
        if (m_controller.networkWarning() == m_shownWarning)
            return;
        m_shownWarning = m_controller.networkWarning();
        if (m_shownWarning && m_console.json())
            m_console.event("warning", {{"text", toUtf8(*m_shownWarning)}});
        else if (m_shownWarning)
            m_console.error(u"network problem: "_s % Console::shown(*m_shownWarning));
    }

    // Until something may change: at most a second, and no later than a question is due.
    std::chrono::milliseconds nextWait() const
    {
        std::chrono::milliseconds wait = std::chrono::seconds(1);
        if (m_question && !m_question->asked && !takesWithoutAsking()) {
            const auto untilAsked = std::chrono::ceil<std::chrono::milliseconds>(m_question->answersFrom
                                                                                 - std::chrono::steady_clock::now());
            wait = std::clamp(untilAsked, std::chrono::milliseconds(1), wait);
        }
        return wait;
    }

private:
    // The request on screen. Its question is put (the prompt, or an "ask" event) only once it
    // has been shown for the controller's answer delay: a line read before that was typed for
    // what was there before, or before anyone could read this one.
    struct Question
    {
        IncomingTransferSession request;
        std::chrono::steady_clock::time_point answersFrom;
        bool asked = false;
        bool answered = false; // but withdrawn meanwhile: the news of it is on its way
    };

    // --yes takes every request but one whose key is in doubt.
    bool takesWithoutAsking() const { return m_acceptAll && !m_question->request.isKeyInDoubt(); }

    // Whether the answer counted; one that did not waits for the news of the withdrawal.
    bool answer(bool accept, bool automatic)
    {
        if (!m_controller.respondToIncoming(m_question->request, accept)) {
            m_question->answered = true;
            return false;
        }
        printAnswer(m_console, m_question->request, accept, automatic);
        if (accept) {
            if (const std::optional<ReceivedSessions::Summary> replaced = m_sessions.expect(m_question->request))
                printSummary(m_console, *replaced);
        }
        m_question.reset();
        return true;
    }

    void dropTypedAhead()
    {
        discardTypedAhead();
        m_run.takeLines();
    }

    CliRun &m_run;
    AppController &m_controller;
    Console &m_console;
    bool m_acceptAll;
    ReceivedSessions m_sessions;
    std::optional<Question> m_question;
    std::optional<QString> m_shownWarning;
};

} // namespace

QCoro::Task<int> receiveCommand(CliRun &run, bool acceptAll)
{
    AppController &controller = run.controller();
    Console &console = run.console();
    if (console.json()) {
        console.event("ready", {{"name", toUtf8(AppConfig::deviceName())}, {"address", toUtf8(controller.localAddress())},
                                {"port", controller.httpPort()}, {"folder", toUtf8(controller.saveDirectory())}});
    } else {
        console.line(u"Receiving as "_s % AppConfig::deviceName() % u" on "_s % controller.localAddress() % u':'
                     % QString::number(controller.httpPort()) % u", saving to "_s % controller.saveDirectory()
                     % u". Ctrl+C stops."_s);
    }
    // Even with --yes: a request whose key is in doubt is asked about.
    run.listenToInput();

    Questions questions(run, acceptAll);
    while (!run.interrupted()) {
        questions.reportFinished();
        questions.followRequests();
        if (questions.answerOrAsk())
            continue;
        questions.reportWarning();
        QCoro::Task<> waiting = run.nextEvent(questions.nextWait());
        co_await waiting;
    }

    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    if (console.json())
        console.event("stopped");
    else
        console.line(u"Stopped."_s);
    co_return 0;
}

} // namespace quorvel::cli
