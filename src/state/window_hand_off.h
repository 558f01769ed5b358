#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace quorvel {

// One window per settings store. The first start of the window claims it: it holds a lock
// file and listens on a local socket, both in a folder of the user's alone. A later start hands
// its paths to that window, which queues them and comes to the front, and ends, instead of
// opening a second window that would fight the first for the ports and the settings.
//
// The paths travel as one frame (see HandOffFrame); the window answers with one byte once it
// has taken them, so a start that ends with 0 knows its files arrived.
class WindowHandOff : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        claimed,    // this process shows the window and listens for later starts
        handedOver, // the running window took the paths
        noAnswer,   // a window holds the claim but did not take the paths in time
    };

    // folder: where the lock and the socket live, a full path; name: which window (see nameFor).
    // Without a folder the window runs without a hand-off.
    WindowHandOff(QString folder, QString name, QObject *parent = nullptr);
    ~WindowHandOff() override;

    // A folder no other user can reach, for whoever listens there gets the paths a start hands
    // over: the runtime folder (XDG_RUNTIME_DIR) when it is one, else one of the program's own
    // in the user's data folder, made so; empty when neither is to be had. On Windows the
    // user's temporary folder, beside a pipe only the user may open.
    static QString defaultFolder();
    // The name of the window of a settings store: storeFile is the one QUORVEL_SETTINGS_FILE
    // names, empty for the platform's store. Runs with their own settings (tests, a second
    // identity on one account) are separate devices, so each gets a window of its own.
    static QString nameFor(const QString &storeFile);

    // Claims the window for this process, or hands paths (absolute: the window runs in another
    // folder) to the process that holds the claim. A window that is still starting gets until
    // the time-out to listen. Blocks: it runs before the event loop, and a start
    // that hands over has nothing else to do.
    Outcome claimOrHandOver(const QStringList &paths, std::chrono::milliseconds timeout);

    QString serverName() const;

signals:
    // Paths a later start handed over; none when it only asked for the window.
    void pathsArrived(const QStringList &paths);

private:
    bool handOver(const QStringList &paths, std::chrono::milliseconds timeout);
    void listen();
    void serve(QLocalSocket *socket);

    QString m_folder;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace quorvel
