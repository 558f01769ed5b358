// What the screens and the command line ask the controller to do.

#include "state/app_controller.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"
#include "core/util/folder_scan.h"
#include "state/app_settings.h"
#include "state/file_actions.h"
#include "state/taskbar_alert.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

// activeTransfers() and history() both split m_transfers by this one test, so an item is in
// exactly one of the two lists, whatever its status.
bool isUnderWay(const TransferItem &item)
{
    return isActive(item.status);
}

// One file however its path was spelled: on Windows a folder's scan joins names with
// backslashes, while a file picked on its own comes with slashes.
QString selectionKey(const QString &path)
{
    // Purely textual, the disk is not asked: on Windows "C:\docs\a.txt" and "C:/docs/./a.txt" both
    // give "C:/docs/a.txt". Links are not resolved and letter case is kept, so such spellings
    // still count as different files.
    return QDir::cleanPath(path);
}

} // namespace

// The running service's own folder wins, because that is where files are being saved; the
// configured one answers only while no service exists.
QString AppController::saveDirectory() const
{
    return m_transferService ? m_transferService->saveDirectory() : AppConfig::downloadDirectory();
}

QList<TransferItem> AppController::activeTransfers() const
{
    QList<TransferItem> active;
    std::copy_if(m_transfers.cbegin(), m_transfers.cend(), std::back_inserter(active), isUnderWay);
    return active;
}

QList<TransferItem> AppController::history() const
{
    QList<TransferItem> done;
    std::copy_if(m_transfers.cbegin(), m_transfers.cend(), std::back_inserter(done),
                 [](const TransferItem &item) { return !isUnderWay(item); });
    return done;
}

// The choice is looked up afresh in m_devices, so the caller gets a copy of the entry as it is
// listed now, not as it was when chosen. A chosen device that has dropped out of the list gives
// nothing, yet the choice stays and counts again once the device is back.
std::optional<RemoteDevice> AppController::selectedDevice() const
{
    if (!m_chosenDevice)
        return std::nullopt;
    const auto it = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                 [this](const RemoteDevice &device) { return isSameEntry(device, *m_chosenDevice); });
    return it == m_devices.cend() ? std::nullopt : std::optional<RemoteDevice>(*it);
}

std::optional<IncomingTransferSession> AppController::pendingIncoming() const
{
    return m_pending.empty() ? std::nullopt : std::optional<IncomingTransferSession>(m_pending.front());
}

bool AppController::isPendingIncoming(const IncomingTransferSession &request) const
{
    return std::find(m_pending.cbegin(), m_pending.cend(), request) != m_pending.cend();
}

std::optional<std::chrono::steady_clock::time_point> AppController::declinesAt(const IncomingTransferSession &request) const
{
    if (!isPendingIncoming(request))
        return std::nullopt;
    const auto asked = m_askedAt.constFind(request.ticket);
    if (asked == m_askedAt.cend())
        return std::nullopt;
    // The time is counted from the moment noted in m_askedAt: with a timeout of 60 s, a request
    // noted at 100 s on the monotonic clock is declined at 160 s.
    return *asked + m_options.transfer.server.approvalTimeout;
}

QCoro::Task<> AppController::addFiles(QStringList paths, qsizetype limit)
{
    paths.removeIf([](const QString &path) { return path.trimmed().isEmpty(); });
    if (paths.isEmpty())
        co_return;
    // The selection already made uses up part of the limit: with 4990 files selected and a limit
    // of 5000, the scan is given room for 10.
    const qsizetype room = limit - m_selection.size();
    if (room <= 0) {
        notice({u"В очереди уже 5000 файлов — больше в одну отправку не поместится"_s, std::nullopt, true});
        co_return;
    }

    m_scanning = true;
    emit changed();
    // The controller may be destroyed while the coroutine is suspended. After the co_await no
    // member may be touched until this guard has been checked, which is why the catch block uses
    // only locals and the logger.
    const QPointer<AppController> self(this);
    FolderScan scan;
    try {
        QCoro::Task<FolderScan> scanning = collectFiles(paths, room);
        scan = co_await scanning;
    } catch (const std::exception &error) {
        logger.error(u"Не удалось прочитать выбранное"_s, QString::fromUtf8(error.what()));
        // A failed scan carries on as an empty one, so the code below still ends the scanning
        // state and tells the screens.
        scan = {};
    }
    if (!self)
        co_return;
    m_scanning = false;
    // Once shutdown has begun the selection stays as it was and no notice goes out.
    if (m_shuttingDown)
        co_return;

    // Built after the scan and not before it, since files may have been added or removed while the
    // coroutine was suspended.
    QSet<QString> selected;
    for (const OutgoingFile &file : std::as_const(m_selection))
        selected.insert(selectionKey(file.path));
    int added = 0;
    for (const OutgoingFile &file : std::as_const(scan.files)) {
        if (selected.contains(selectionKey(file.path)))
            continue;
        // Recorded at once, so a file the scan found twice, say on its own and inside a chosen
        // folder, is added a single time.
        selected.insert(selectionKey(file.path));
        m_selection.append(file);
        ++added;
    }
    // Needed even when nothing was added, because m_scanning has changed as well.
    emit changed();
    reportScan(added, paths, scan.folders, scan.truncated);
}

void AppController::reportScan(int added, const QStringList &paths, int folders, bool truncated)
{
    if (folders == 0)
        return; // plain files only: the list itself shows what was added
    // Cleaning first drops a trailing slash: "/home/docs/" would otherwise have an empty file
    // name, and now gives "docs". With several paths there is no one name to show, and the general
    // wording is used.
    const std::optional<QString> label =
        paths.size() == 1 ? std::optional<QString>(u'«' % QFileInfo(QDir::cleanPath(paths.first())).fileName() % u'»')
                          : std::nullopt;
    const QString count = QString::number(added);
    if (added > 0 && truncated) {
        notice({u"Добавлено файлов: "_s % count % u" — это предел одной отправки. Остальное отправьте следующей пачкой."_s});
    } else if (added > 0) {
        notice({label ? QString(u"Из папки "_s % *label % u" добавлено файлов: "_s % count)
                      : QString(u"Из выбранных папок добавлено файлов: "_s % count)});
    } else {
        notice({label ? QString(u"В папке "_s % *label % u" нет файлов, которые можно отправить"_s)
                      : u"В выбранных папках нет файлов, которые можно отправить"_s,
                std::nullopt, true});
    }
}

void AppController::removeFile(const OutgoingFile &file)
{
    if (m_selection.removeOne(file))
        emit changed();
}

void AppController::removeFolder(const QString &folder)
{
    if (m_selection.removeIf([&folder](const OutgoingFile &file) { return file.folder == folder; }) > 0)
        emit changed();
}

void AppController::clearSelection()
{
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    emit changed();
}

// Works as a toggle: choosing the entry already chosen takes the choice back.
void AppController::selectDevice(const RemoteDevice &device)
{
    if (m_chosenDevice && isSameEntry(*m_chosenDevice, device))
        m_chosenDevice.reset();
    else
        m_chosenDevice = device;
    emit changed();
}

void AppController::sendSelection()
{
    if (const std::optional<RemoteDevice> device = selectedDevice())
        sendSelectionTo(*device);
}

std::optional<QString> AppController::sendSelectionTo(const RemoteDevice &device)
{
    if (!m_transferService || m_selection.isEmpty())
        return std::nullopt;
    // The files are moved out and the choice cleared before the send starts, so the screens see an
    // empty selection by the time any notice comes. The selection stays empty even if the send
    // then fails.
    const QList<OutgoingFile> files = std::exchange(m_selection, {});
    m_chosenDevice.reset();
    emit changed();
    return sendFilesTo(files, device);
}

// Standard exceptions and TransferFailure end here as error notices, so the caller has only the
// empty result to check. A TransferFailure is shown in its own words, other errors after a general
// introduction.
std::optional<QString> AppController::sendFilesTo(const QList<OutgoingFile> &files, const RemoteDevice &device)
{
    if (!m_transferService || files.isEmpty())
        return std::nullopt;
    try {
        const QString sessionId = m_transferService->sendFiles(files, device);
        notice({u"Запрос отправлен на «"_s % device.name % u'»'});
        return sessionId;
    } catch (const TransferFailure &failure) {
        notice({failure.message(), std::nullopt, true});
    } catch (const std::exception &error) {
        notice({u"Не удалось начать отправку: "_s % QString::fromUtf8(error.what()), std::nullopt, true});
    }
    return std::nullopt;
}

bool AppController::respondToIncoming(const IncomingTransferSession &request, bool accept)
{
    // Found by the whole request, ticket and all: a sender may replace its request under the
    // same id, and an answer given to what was shown must not reach what replaced it.
    const auto pending = std::find(m_pending.cbegin(), m_pending.cend(), request);
    if (pending == m_pending.cend() || !m_transferService)
        return false;
    // The service decides first, and the queue changes only if it took the answer.
    if (!m_transferService->respondToIncoming(request.ticket, accept))
        return false; // withdrawn meanwhile: the news takes it off the queue
    takePending(pending);
    emit changed();
    return true;
}

bool AppController::withdrawPending(quint64 ticket)
{
    const auto ofTicket = [ticket](const IncomingTransferSession &s) { return s.ticket == ticket; };
    return takePending(std::find_if(m_pending.cbegin(), m_pending.cend(), ofTicket));
}

// Both ways off the queue, an answer and a withdrawal, come through here, which keeps m_askedAt in
// step with m_pending. It emits nothing; telling the screens is left to the caller.
bool AppController::takePending(std::deque<IncomingTransferSession>::const_iterator request)
{
    if (request == m_pending.cend())
        return false;
    // Must come before the erase, which invalidates the iterator the ticket is read through.
    m_askedAt.remove(request->ticket);
    m_pending.erase(request);
    // The taskbar alert covers the whole queue: with two requests waiting, answering one leaves it
    // on.
    if (m_pending.empty())
        m_taskbarAlert.stop();
    return true;
}

void AppController::cancelTransfer(const TransferItem &item)
{
    // Only outgoing transfers can be cancelled here; for an incoming item the call does nothing.
    if (m_transferService && item.direction == TransferDirection::outgoing)
        m_transferService->cancelOutgoing(item.id);
}

void AppController::revealTransfer(const TransferItem &item)
{
    // The item may come from an earlier run, saved where the save folder no longer points.
    if (item.savedPath) {
        const QString folder = QFileInfo(*item.savedPath).absolutePath();
        // The folder is tested, not the file, so a file since moved or deleted still leads to
        // where it was saved.
        if (QFileInfo(folder).isDir()) {
            m_options.revealFolder(folder);
            return;
        }
    }
    m_options.revealFolder(saveDirectory());
}

void AppController::openDownloadsFolder()
{
    m_options.revealFolder(saveDirectory());
}

void AppController::changeDeviceName(const QString &name)
{
    m_settings.setDeviceName(name);
    // Read back from the settings, so that what they hold is what is used. This has to precede
    // AppConfig::deviceName(), whose result both services are given.
    AppConfig::userDeviceName = m_settings.deviceName();
    const QString effective = AppConfig::deviceName();
    if (m_discovery)
        m_discovery->setDeviceName(effective);
    if (m_transferService)
        m_transferService->setDeviceName(effective);
    logger.info(u"Имя устройства теперь «"_s % effective % u'»');
    emit changed();
}

bool AppController::changeSaveDirectory(const QString &path)
{
    // Checked before anything is stored: a refused folder leaves the settings and the running
    // service as they were.
    if (!isDirectoryWritable(path))
        return false;
    m_settings.setSaveDirectory(path);
    if (m_transferService)
        m_transferService->setSaveDirectory(path);
    emit changed();
    logger.info(u"Папка приёма изменена: "_s % path);
    return true;
}

void AppController::changeErrorReports(bool enabled)
{
    m_settings.setErrorReports(enabled);
    m_reporter.setEnabled(enabled);
    // Reports still waiting are dropped too, after the reporter has been switched off, so that
    // consent withdrawn also covers what was gathered before.
    if (!enabled)
        m_reporter.dropPending();
    emit changed();
}

void AppController::dismissNetworkWarning()
{
    // Both warnings go together, and with neither set the screens are not told to refresh.
    if (!m_networkWarning && !m_serverWarning)
        return;
    m_networkWarning.reset();
    m_serverWarning.reset();
    emit changed();
}

} // namespace quorvel
