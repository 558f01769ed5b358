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
        console.event("answer", {{"session", toUtf8(session.sessionId)}, {"accepted", false},
                                 {replaced ? "replaced" : "expired", true}});
        return;
    }
    console.line(replaced ? u"The sender replaced this request: declined, the new one follows."_s
                          : u"No answer in time: declined."_s);
}

bool isReplacedBy(const std::optional<IncomingTransferSession> &next, const IncomingTransferSession &asked)
{
    return next && next->sessionId == asked.sessionId && next->peerAddress == asked.peerAddress;
}

void printSummary(Console &console, const ReceivedSessions::Summary &summary)
{
    if (console.json()) {
        console.event("session", {{"session", toUtf8(summary.sessionId)}, {"received", summary.received},
                                  {"failed", summary.failed}, {"not_received", summary.notReceived}});
        return;
    }
    console.line(u"Session from "_s % Console::shown(summary.peer) % u" finished: "_s
                 % QString::number(summary.received) % u" received, "_s % QString::number(summary.failed)
                 % u" failed"_s
                 % (summary.notReceived > 0 ? u", "_s % QString::number(summary.notReceived) % u" not received"_s
                                            : QString())
                 % u'.');
}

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

    ReceivedSessions sessions;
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
    std::optional<Question> question;
    // Whether the answer counted; one that did not waits for the news of the withdrawal.
    const auto answer = [&](bool accept, bool automatic) {
        if (!controller.respondToIncoming(question->request, accept)) {
            question->answered = true;
            return false;
        }
        printAnswer(console, question->request, accept, automatic);
        if (accept) {
            if (const std::optional<ReceivedSessions::Summary> replaced = sessions.expect(question->request))
                printSummary(console, *replaced);
        }
        question.reset();
        return true;
    };
    const auto dropTypedAhead = [&run] {
        discardTypedAhead();
        run.takeLines();
    };
    std::optional<QString> shownWarning;
    while (!run.interrupted()) {
        for (const TransferItem &item : run.takeFinished()) {
            if (item.direction != TransferDirection::incoming)
                continue;
            printFinishedFile(console, item, u"received"_s);
            sessions.record(item);
        }
        for (const ReceivedSessions::Summary &summary : sessions.takeEnded(controller.transfers()))
            printSummary(console, summary);

        // An answer belongs to the very request shown. One replaced under the same session id
        // is a new request: it is shown, and asked about, anew.
        if (question && !controller.isPendingIncoming(question->request)) {
            printWithdrawn(console, question->request, isReplacedBy(controller.pendingIncoming(), question->request));
            question.reset();
        }
        if (!question) {
            dropTypedAhead();
            if (const std::optional<IncomingTransferSession> request = controller.pendingIncoming()) {
                printRequest(console, *request, acceptAll && request->isKeyInDoubt());
                question = Question{*request, std::chrono::steady_clock::now() + controller.answerDelay()};
            }
        }
        if (question && !question->answered) {
            if (acceptAll && !question->request.isKeyInDoubt()) {
                if (answer(true, true))
                    continue;
            } else if (!question->asked && std::chrono::steady_clock::now() >= question->answersFrom) {
                dropTypedAhead();
                question->asked = true;
                if (console.json())
                    console.event("ask", {{"session", toUtf8(question->request.sessionId)}});
                else
                    console.line(u"Accept? [y/N] "_s);
            } else if (question->asked) {
                std::deque<QString> lines = run.takeLines();
                if (!lines.empty() || run.inputClosed()) {
                    const QString typed = lines.empty() ? QString() : lines.front().toLower();
                    if (answer(typed == u"y"_s || typed == u"yes"_s, false))
                        continue;
                }
            } else {
                run.takeLines(); // too soon to be an answer
            }
        }

        if (controller.networkWarning() != shownWarning) {
            shownWarning = controller.networkWarning();
            if (shownWarning && console.json())
                console.event("warning", {{"text", toUtf8(*shownWarning)}});
            else if (shownWarning)
                console.error(u"network problem: "_s % Console::shown(*shownWarning));
        }
        std::chrono::milliseconds wait = std::chrono::seconds(1);
        if (question && !question->asked && !(acceptAll && !question->request.isKeyInDoubt())) {
            const auto untilAsked = std::chrono::ceil<std::chrono::milliseconds>(question->answersFrom
                                                                                 - std::chrono::steady_clock::now());
            wait = std::clamp(untilAsked, std::chrono::milliseconds(1), wait);
        }
        QCoro::Task<> waiting = run.nextEvent(wait);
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
