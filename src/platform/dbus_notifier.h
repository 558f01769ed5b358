#pragma once

#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>

namespace quorvel {

// The freedesktop.org notification service (org.freedesktop.Notifications) on a D-Bus
// session bus: what GNOME, KDE, Xfce and the rest show their pop-ups with.
class DbusNotifier : public DesktopNotifier
{
    Q_OBJECT

public:
    explicit DbusNotifier(QDBusConnection bus, QObject *parent = nullptr);

    void show(const QString &title, const QString &body, const QString &actionLabel, const QString &key) override;

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, QString> m_keys; // what each notification still on screen stands for
    struct Waiting
    {
        QString title, body, actionLabel, key;
    };
    // Until the service has said whether it reads markup, notifications wait.
    bool m_capabilitiesKnown = false;
    bool m_markup = false;
    QList<Waiting> m_waiting;
};

} // namespace quorvel
