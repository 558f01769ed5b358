#pragma once

#include "core/models/transfer.h"
#include "ui/models/queue_model.h"
#include "ui/views/desktop_hooks.h"

#include <QDir>
#include <QSet>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class AddDeviceDialog;
class AppController;
class DeviceListModel;
class DropArea;
class Panel;
class PanelLabel;
class Radar;
class RowList;
class TransferListModel;

// "{count} файл(ов) · {size}", with " · из папки" or " · папок: N" for files from folders.
QString queueTotalLabel(const QList<OutgoingFile> &queue);
// The send button's text and whether it is enabled.
std::pair<QString, bool> sendButtonState(bool deviceSelected, bool queueNotEmpty, const QString &deviceName);

// The file panel: the queue (or the drop area), the pick buttons, and the whole panel as a
// drop target for files and folders.
class ShareDialog;

class FilePanel : public QWidget
{
    Q_OBJECT

public:
    FilePanel(AppController &controller, bool compact, DesktopHooks hooks, QWidget *parent = nullptr);

    void refresh();
    void toggleGroup(const QString &folderKey);
    int queueListHeight() const;
    int maxQueueHeight() const { return m_compact ? 168 : 255; }
    QString totalText() const;
    QString tagText() const { return m_tagText; }
    void pickFiles();
    void pickFolder();
    // Opens the share of the files chosen; it lasts while the dialog is open.
    ShareDialog *shareByLink();
    // The paths of a drop, empty ones left out; nothing is added when none remain.
    void dropPaths(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The parts of the panel, made once by the constructor.
    QVBoxLayout *makeBody(bool compact);
    QHBoxLayout *makeButtons();
    static QHBoxLayout *makeSafeNote();

    void setDragging(bool dragging);

    AppController &m_controller;
    bool m_compact;
    DesktopHooks m_hooks;
    Panel *m_panel = nullptr;
    PanelLabel *m_title = nullptr;
    QWidget *m_scanning = nullptr;
    QueueModel *m_queue = nullptr;
    RowList *m_queueList = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_total = nullptr;
    DropArea *m_dropArea = nullptr;
    QPushButton *m_pick = nullptr;
    QPushButton *m_pickFolder = nullptr;
    QString m_lastFolder = QDir::homePath(); // where the next pick starts
    bool m_dragging = false;
    QString m_tagText;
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
    // The dialog that adds a device by its address, opened over the window.
    AddDeviceDialog *openAddDevice();

private:
    void refresh();
    void refreshDevices();
    void refreshRecent();

    AppController &m_controller;
    bool m_compact;
    FilePanel *m_files = nullptr;
    PanelLabel *m_devicesTitle = nullptr;
    Radar *m_radar = nullptr;
    DeviceListModel *m_devices = nullptr;
    QWidget *m_noDevices = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_more = nullptr;
    TransferListModel *m_recent = nullptr;
    QWidget *m_noRecent = nullptr;
};

} // namespace quorvel
