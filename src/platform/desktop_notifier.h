#pragma once

#include <QObject>

#include <memory>

namespace quorvel {

// A message in the desktop's own notification area, for when the window is out of sight. On a
// desktop without a notification service of its own (Windows, where the tray's balloon is the
// way, or a Linux session without one) makeDesktopNotifier gives none.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Sent without waiting for the service. A click on it (or on its one button, labelled
    // actionLabel) emits clicked(key); a service that does not answer emits unavailable with
    // the same texts, so that the caller shows them another way.
    virtual void show(const QString &title, const QString &body, const QString &actionLabel, const QString &key) = 0;

signals:
    void clicked(const QString &key);
    void unavailable(const QString &title, const QString &body, const QString &key);
};

std::unique_ptr<DesktopNotifier> makeDesktopNotifier(QObject *parent = nullptr);

} // namespace quorvel
