/*
 * Turns two controller signals, a changed state and an added notice, into messages outside the
 * window. Both paths end in show(), which picks the desktop notifier or, without one, the tray.
 * Each message carries a string key that says what a click does, and clicks from either place come
 * back with it to onClicked(). The functions in Seams may be left empty, so each is tested before
 * it is called.
 */
#include "ui/desktop_alerts.h"

#include "platform/desktop_notifier.h"
#include "state/app_controller.h"
#include "ui/widgets/incoming_request_dialog.h"

#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString requestKey = u"request"_s;
const QString folderPrefix = u"folder:"_s;
constexpr qsizetype namesShown = 3;

} // namespace

DesktopAlerts::DesktopAlerts(AppController &controller, std::unique_ptr<DesktopNotifier> notifier, Seams seams,
                             QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_notifier(std::move(notifier))
    , m_seams(std::move(seams))
{
    connect(&m_controller, &AppController::changed, this, &DesktopAlerts::onChanged);
    // Queued, so the notice is handled from the event loop after the controller's emit has
    // returned, not in the middle of it.
    connect(&m_controller, &AppController::noticeAdded, this, &DesktopAlerts::onNotice, Qt::QueuedConnection);
    if (m_notifier) {
        connect(m_notifier.get(), &DesktopNotifier::clicked, this, &DesktopAlerts::onClicked);
        // The signal hands over title, body and key, so a message moved to the tray keeps its
        // click action.
        connect(m_notifier.get(), &DesktopNotifier::unavailable, this, &DesktopAlerts::showInTray);
    }
}

DesktopAlerts::~DesktopAlerts() = default;

QString DesktopAlerts::requestBody(const IncomingTransferSession &request)
{
    QStringList names;
    // The smaller of the two counts keeps first() within a short list. With 5 files, 3 names are
    // listed and the line below adds the other 2 as a number.
    for (const FileMeta &file : request.files.first(std::min(namesShown, request.files.size())))
        names.append(file.rel.value_or(file.name));
    QString body = IncomingRequestDialog::summaryOf(request) % u'\n' % names.join(u", "_s);
    if (request.files.size() > namesShown)
        body += u" и ещё "_s % QString::number(request.files.size() - namesShown);
    return body;
}

void DesktopAlerts::onChanged()
{
    // The request asked now; one waiting behind it is told of when its turn comes.
    const std::optional<IncomingTransferSession> request = m_controller.pendingIncoming();
    if (!request || m_announced.contains(request->ticket))
        return;
    // Marked before the window is looked at: a request first met with the window in sight is not
    // announced later, however often changed() comes while it waits.
    m_announced.insert(request->ticket);
    if (m_seams.windowInSight && m_seams.windowInSight())
        return;
    show(request->peerName, requestBody(*request), u"Ответить"_s, requestKey);
}

void DesktopAlerts::onNotice(const UiNotice &notice)
{
    // Only a notice of files that arrived carries their folder.
    if (!notice.folder || notice.isError || (m_seams.windowInSight && m_seams.windowInSight()))
        return;
    show(u"Quorvel Send"_s, notice.message, u"Открыть"_s, folderPrefix % *notice.folder);
}

void DesktopAlerts::show(const QString &title, const QString &body, const QString &actionLabel, const QString &key)
{
    if (m_notifier)
        m_notifier->show(title, body, actionLabel, key);
    else
        showInTray(title, body, key);
}

void DesktopAlerts::showInTray(const QString &title, const QString &body, const QString &key)
{
    if (m_seams.trayMessage)
        m_seams.trayMessage(title, body, [this, key] { onClicked(key); });
}

void DesktopAlerts::onClicked(const QString &key)
{
    // The folder is cut out of the key itself, so nothing need be remembered between showing and
    // clicking. Any other key brings the window up.
    if (key.startsWith(folderPrefix)) {
        if (m_seams.openFolder)
            m_seams.openFolder(key.mid(folderPrefix.size()));
        return;
    }
    if (m_seams.bringUp)
        m_seams.bringUp();
}

} // namespace quorvel
