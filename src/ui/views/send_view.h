#pragma once

#include "core/models/transfer.h"
#include "ui/views/desktop_hooks.h"

#include <QSet>
#include <QWidget>

class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class AppController;
class Panel;
class Radar;

// How the queue is shown: files on their own, and the files of each picked folder as one
// group that opens to show them.
struct QueueRow
{
    enum class Kind { file, folder, nestedFile };
    Kind kind;
    OutgoingFile file;               // file and nestedFile
    QString folderKey;               // folder
    QList<OutgoingFile> folderFiles; // folder
};
QList<QueueRow> buildQueueRows(const QList<OutgoingFile> &queue, const QSet<QString> &opened);
// "{count} файл(ов) · {size}", with " · из папки" or " · папок: N" for files from folders.
QString queueTotalLabel(const QList<OutgoingFile> &queue);
// The send button's text and whether it is enabled.
std::pair<QString, bool> sendButtonState(bool deviceSelected, bool queueNotEmpty, const QString &deviceName);

// The file panel: the queue (or the drop area), the pick buttons, and the whole panel as a
// drop target for files and folders.
class FilePanel : public QWidget
{
    Q_OBJECT

public:
    FilePanel(AppController &controller, bool compact, DesktopHooks hooks, QWidget *parent = nullptr);

    void refresh();
    void toggleGroup(const QString &folderKey);
    int queueListHeight() const { return m_listHeight; }
    int maxQueueHeight() const { return m_compact ? 168 : 255; }
    QString totalText() const;
    QString tagText() const { return m_tagText; }
    void pickFiles();
    void pickFolder();
    // The paths of a drop, empty ones left out; nothing is added when none remain.
    void dropPaths(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setDragging(bool dragging);

    AppController &m_controller;
    bool m_compact;
    DesktopHooks m_hooks;
    Panel *m_panel = nullptr;
    QVBoxLayout *m_title = nullptr;
    QVBoxLayout *m_body = nullptr;
    QPushButton *m_pick = nullptr;
    QPushButton *m_pickFolder = nullptr;
    QSet<QString> m_opened;
    bool m_dragging = false;
    QString m_signature;
    QString m_tagText;
    QLabel *m_total = nullptr;
    int m_listHeight = 0;
};

// The first section: gather files, choose a device, send, and watch it go.
class SendView : public QWidget
{
public:
    SendView(AppController &controller, bool compact, DesktopHooks hooks, QWidget *parent = nullptr);

    FilePanel *filePanel() const { return m_files; }
    QPushButton *sendButton() const { return m_send; }
    QString moreText() const;
    int recentRows() const;

private:
    void refresh();
    void refreshDevices();
    void refreshRecent();

    AppController &m_controller;
    bool m_compact;
    FilePanel *m_files = nullptr;
    QLayout *m_devicesTitle = nullptr;
    Radar *m_radar = nullptr;
    QLayout *m_deviceList = nullptr;
    QString m_devicesSignature;
    QPushButton *m_send = nullptr;
    QLayout *m_cards = nullptr;
    QString m_cardsSignature;
    QLabel *m_more = nullptr;
    QLayout *m_recent = nullptr;
    QString m_recentSignature;
};

} // namespace quorvel
