#include "platform/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;
// A service that is there answers at once; one that is not is found out by the bus itself.
constexpr int answerLimitMs = 5000;

} // namespace

DbusNotifier::DbusNotifier(QDBusConnection bus, QObject *parent)
    : DesktopNotifier(parent)
    , m_bus(std::move(bus))
{
    m_bus.connect(service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint,QString)));
    m_bus.connect(service, path, interface, u"NotificationClosed"_s, this, SLOT(onClosed(uint,uint)));
    // A service that reads the body as markup must get the peer's texts escaped; one that
    // does not would show the escapes.
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s), answerLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        m_markup = !reply.isError() && reply.value().contains(u"body-markup"_s);
        m_capabilitiesKnown = true;
        for (const Waiting &waiting : std::exchange(m_waiting, {}))
            show(waiting.title, waiting.body, waiting.actionLabel, waiting.key);
    });
}

void DbusNotifier::show(const QString &title, const QString &body, const QString &actionLabel, const QString &key)
{
    if (!m_capabilitiesKnown) {
        m_waiting.append({title, body, actionLabel, key});
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // "default" is the click on the notification itself; the service shows the other action
    // as a button where it can.
    const QStringList actions = {u"default"_s, actionLabel};
    const QVariantMap hints = {{u"desktop-entry"_s, u"quorvel-send"_s}, {u"urgency"_s, QVariant::fromValue<uchar>(1)}};
    call << u"Quorvel Send"_s << 0u << u"quorvel-send"_s << title << (m_markup ? body.toHtmlEscaped() : body) << actions
         << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body, key] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            emit unavailable(title, body, key);
            return;
        }
        m_keys.insert(reply.value(), key);
    });
}

void DbusNotifier::onActionInvoked(uint id, const QString &)
{
    const auto key = m_keys.constFind(id);
    if (key != m_keys.cend())
        emit clicked(*key);
}

void DbusNotifier::onClosed(uint id, uint)
{
    m_keys.remove(id);
}

std::unique_ptr<DesktopNotifier> makeDesktopNotifier(QObject *parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    return std::make_unique<DbusNotifier>(bus, parent);
}

} // namespace quorvel
