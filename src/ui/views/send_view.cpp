/*
 * Builds the sending screen: a panel that gathers files by picking or dropping, a list of devices,
 * a send button, and lists of running and finished transfers. The queue and the chosen device are
 * read from AppController. User actions call the controller, and its changed signal leads back to
 * refresh() in both widgets, which rewrites texts, visibility and models from the controller's
 * state. Each constructor creates its child widgets first and calls refresh() near its end,
 * because refresh() uses those pointers unchecked; the exception is the drop area, which the
 * compact layout does not have.
 */
#include "ui/views/send_view.h"

#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/file_names.h"
#include "state/app_controller.h"
#include "ui/models/device_list_model.h"
#include "ui/models/transfer_list_model.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/add_device_dialog.h"
#include "ui/views/send_rows.h"
#include "ui/views/share_dialog.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/radar.h"
#include "ui/widgets/transfer_rows.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log picker(u"picker"_s);
// The decoration of the drop area: a dark card tilted left behind a mint one tilted right.
class FileArt : public QWidget
{
public:
    FileArt() { setFixedSize(110, 96); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The rectangle is centred on the origin, so rotate() turns a card about its own middle
        // and one rectangle serves both cards. translate() then puts that middle at (46, 50) or
        // (64, 48) inside the 110 by 96 widget.
        const QRectF card(-26, -34, 52, 68);
        painter.save();
        painter.translate(46, 50);
        // rotate() takes degrees while the tilt is written in radians: -0.28 * 180 / 3.14159265 is
        // about -16, which is counter-clockwise on screen. The 0.21 of the mint card comes to
        // about 12 degrees clockwise.
        painter.rotate(-0.28 * 180 / 3.14159265);
        painter.setPen(QPen(AppColors::lineStrong, 1));
        painter.setBrush(AppColors::raised);
        painter.drawRoundedRect(card, 10, 10);
        // Drops the translation and rotation of the first card; without this the second would be
        // placed along the first one's tilted axes.
        painter.restore();
        painter.save();
        painter.translate(64, 48);
        painter.rotate(0.21 * 180 / 3.14159265);
        // The gradient runs between the card's own corners in its local coordinates, so it tilts
        // together with the card.
        QLinearGradient mint(card.topLeft(), card.bottomRight());
        mint.setColorAt(0, AppColors::accent);
        mint.setColorAt(1, QColor::fromRgba(0xFF8FD9AE));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mint);
        painter.drawRoundedRect(card, 10, 10);
        // Painted before restore(), so the picture shares the mint card's centre and tilt.
        paintIcon(painter, Icon::picture, QRectF(-12, -12, 24, 24), AppColors::onAccent);
        painter.restore();
    }
};

} // namespace

// The drop area of an empty queue in the wide layout; it lights up while files are dragged
// over the panel.
class DropArea : public QWidget
{
public:
    // Ends with setDragging(false), which supplies the title's first text; the label is created
    // empty and has to exist by then.
    DropArea()
    {
        setFixedHeight(255);
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(8);
        layout->addStretch();
        layout->addWidget(new FileArt, 0, Qt::AlignHCenter);
        m_title = plainLabel(QString(), appFont(17, QFont::Medium), AppColors::text);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setWordWrap(true);
        layout->addWidget(m_title);
        QLabel *hint = plainLabel(u"Перетащите файлы или папку — или выберите ниже"_s, appFont(12), AppColors::textMuted);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        layout->addWidget(hint);
        layout->addStretch();
        setDragging(false);
    }

    // Switches both the title and the painted look. setText() repaints just the label, so update()
    // is needed for the border and fill that paintEvent() draws from m_dragging.
    void setDragging(bool dragging)
    {
        m_dragging = dragging;
        m_title->setText(dragging ? u"Отпустите — добавим"_s : u"Всё начинается с файла"_s);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moving each edge in by half a pixel puts the centre of the 1 wide border on the middle
        // of a pixel row; on whole coordinates antialiasing would smear it over two rows.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_dragging) {
            painter.setPen(QPen(AppColors::accent, 1));
            painter.setBrush(QColor::fromRgba(0x12B8F4CC));
        } else {
            // The radius is half the width, so the faint centre fades to nothing exactly at the
            // left and right edges.
            QRadialGradient glow(box.center(), box.width() / 2);
            glow.setColorAt(0, AppColors::withOpacity(AppColors::accent, 0.04));
            glow.setColorAt(1, Qt::transparent);
            painter.setPen(QPen(QColor::fromRgba(0x20FFFFFF), 1));
            painter.setBrush(glow);
        }
        painter.drawRoundedRect(box, 18, 18);
    }

private:
    QLabel *m_title = nullptr;
    bool m_dragging = false;
};

// Counts distinct folder values, so many files of one folder count once and files without a folder
// add nothing. For example, two files of folder A and one loose file give the "из папки" ending;
// files of A and B give "папок: 2"; loose files alone get no ending.
QString queueTotalLabel(const QList<OutgoingFile> &queue)
{
    QSet<QString> folders;
    for (const OutgoingFile &file : queue) {
        if (file.folder)
            folders.insert(*file.folder);
    }
    QString label = QString::number(queue.size()) % u" файл(ов) · "_s % formatBytes(static_cast<double>(totalSize(queue)));
    if (folders.size() == 1)
        label += u" · из папки"_s;
    else if (folders.size() > 1)
        label += u" · папок: "_s % QString::number(folders.size());
    return label;
}

// Checks the case with both choices missing first, so each later test can name the single thing
// still lacking. The device name is used just in the last case, the one that enables the button,
// so callers may pass an empty name when no device is selected.
std::pair<QString, bool> sendButtonState(bool deviceSelected, bool queueNotEmpty, const QString &deviceName)
{
    if (!deviceSelected && !queueNotEmpty)
        return {u"Выберите файлы и устройство"_s, false};
    if (!deviceSelected)
        return {u"Осталось выбрать устройство"_s, false};
    if (!queueNotEmpty)
        return {u"Осталось выбрать файлы"_s, false};
    return {u"Отправить на «"_s % deviceName % u"» →"_s, true};
}

FilePanel::FilePanel(AppController &controller, bool compact, DesktopHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_compact(compact)
    , m_hooks(std::move(hooks))
{
    // Without this Qt delivers no drag or drop events to the panel, and the handlers below would
    // not run.
    setAcceptDrops(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_title = new PanelLabel(u"Что отправим?"_s, QString());
    layout->addWidget(m_title);

    // makeBody() and makeButtons() fill the member pointers that refresh() dereferences, so both
    // have to run before the call at the end of the constructor.
    layout->addLayout(makeBody(compact));
    layout->addLayout(makeButtons());
    if (!compact)
        layout->addLayout(makeSafeNote());
    layout->addStretch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_panel = new Panel(content, QMargins(22, 20, 22, 18));
    outer->addWidget(m_panel);
    connect(&m_controller, &AppController::changed, this, &FilePanel::refresh);
    refresh();
}

// The body shows one of: the scanning note, the queue with its total, the drop area.
QVBoxLayout *FilePanel::makeBody(bool compact)
{
    // The parts are stacked in one column and none is hidden here; refresh() decides which of them
    // are seen.
    auto *body = new QVBoxLayout;
    body->setSpacing(6);
    m_scanning = new QWidget;
    auto *noteLayout = new QHBoxLayout(m_scanning);
    noteLayout->addStretch();
    noteLayout->addWidget(plainLabel(u"Читаем папку…"_s, appFont(12), AppColors::textMuted));
    noteLayout->addStretch();
    body->addWidget(m_scanning);
    m_queue = new QueueModel(this);
    m_queueList = queueList(m_controller, m_queue);
    // The limit is 168 in the compact layout and 255 in the wide one. The wide value equals the
    // drop area's fixed height, so a full list takes the same room as the drop area it replaces;
    // change the two together.
    m_queueList->setMaximumListHeight(maxQueueHeight());
    body->addWidget(m_queueList);
    m_footer = new QWidget;
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    m_total = plainLabel(QString(), appFont(11), AppColors::textMuted);
    footer->addWidget(m_total, 1);
    // Beside sending: the same files for phones and browsers to download through a link.
    auto *share =
        new SquareIconButton(Icon::openInNew, u"Поделиться по ссылке с телефоном или браузером в этой сети"_s, 28);
    connect(share, &QAbstractButton::clicked, this, &FilePanel::shareByLink);
    footer->addWidget(share);
    auto *clear = new QPushButton(u"Очистить"_s);
    clear->setProperty("variant", u"text"_s);
    connect(clear, &QPushButton::clicked, this, [this] { m_controller.clearSelection(); });
    footer->addWidget(clear);
    body->addWidget(m_footer);
    // In the compact layout m_dropArea stays null, which is why refresh() and setDragging() test
    // it before use.
    if (!compact) {
        m_dropArea = new DropArea;
        body->addWidget(m_dropArea);
    }
    return body;
}

// Picking files, and picking a whole folder.
QHBoxLayout *FilePanel::makeButtons()
{
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The text is left empty because refresh() chooses it by whether the queue has files.
    m_pick = new QPushButton(makeIcon(Icon::plus, AppColors::onAccent, 16), QString());
    m_pick->setMinimumHeight(46);
    connect(m_pick, &QPushButton::clicked, this, &FilePanel::pickFiles);
    buttons->addWidget(m_pick, 1);
    m_pickFolder = new QPushButton(makeIcon(Icon::folderOpen, AppColors::text, 20), QString());
    m_pickFolder->setProperty("variant", u"outlined"_s);
    // Zeroes the minimum height and padding that a style sheet may give buttons, so they do not
    // work against the fixed 52 by 46 size or squeeze the icon.
    m_pickFolder->setStyleSheet(u"min-height: 0px; padding: 0px;"_s);
    m_pickFolder->setFixedSize(52, 46);
    m_pickFolder->setToolTip(u"Выбрать папку целиком"_s);
    // The button shows an icon without text, so a screen reader gets its name from here.
    m_pickFolder->setAccessibleName(u"Выбрать папку целиком"_s);
    connect(m_pickFolder, &QPushButton::clicked, this, &FilePanel::pickFolder);
    buttons->addWidget(m_pickFolder);
    return buttons;
}

// That the files stay between the user's own devices, beside its shield.
QHBoxLayout *FilePanel::makeSafeNote()
{
    auto *safe = new QHBoxLayout;
    safe->addStretch();
    auto *shield = new QLabel;
    shield->setPixmap(makeIcon(Icon::shield, AppColors::textFaint, 14).pixmap(14, 14));
    safe->addWidget(shield);
    // One line beside its shield, cut with an ellipsis when the panel is narrow.
    auto *safeNote = new ElidedLabel(u"Файлы остаются между вашими устройствами"_s, appFont(11), AppColors::textFaint);
    // Preferred lets the layout make the label narrower than its full text, which is what brings
    // the ellipsis into use; Fixed keeps its height to the one line.
    safeNote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    safe->addWidget(safeNote);
    safe->addStretch();
    return safe;
}

QString FilePanel::totalText() const
{
    // Uses isHidden() rather than isVisible(): it reports an explicit hide and does not depend on
    // whether the window itself is on screen. The label keeps its text while the footer is hidden,
    // so the footer decides whether there is a total to report.
    return m_footer->isHidden() ? QString() : m_total->text();
}

int FilePanel::queueListHeight() const
{
    // A hidden list keeps its last height, so it is reported as 0 here. As in totalText(),
    // isHidden() gives the answer even before the window is shown.
    return m_queueList->isHidden() ? 0 : m_queueList->height();
}

void FilePanel::toggleGroup(const QString &folderKey)
{
    m_queue->toggleGroup(folderKey);
}

// Brings the panel in line with the controller's queue and scanning state. Scanning comes first:
// while it lasts the note is shown, the list is emptied, and the footer and drop area are hidden
// even if files were chosen earlier. Otherwise an empty queue shows the drop area, where there is
// one, and a filled queue shows the list and footer.
void FilePanel::refresh()
{
    const QList<OutgoingFile> &queue = m_controller.selectedFiles();
    const bool scanning = m_controller.isScanning();
    m_pick->setText(queue.isEmpty() ? u"Выбрать файлы"_s : u"Добавить ещё"_s);
    // Both pick buttons are off during a scan, so a second pick cannot be started from them until
    // it ends.
    m_pick->setEnabled(!scanning);
    m_pickFolder->setEnabled(!scanning);
    m_tagText = queue.isEmpty() ? u"Любые файлы"_s : u"Выбрано: "_s % QString::number(queue.size());
    m_title->setTag(m_tagText);

    m_scanning->setVisible(scanning);
    // With nothing chosen the note fills the height the list may take, 168 or 255, so the panel
    // does not collapse during the scan. With files already chosen it is a 46 high strip.
    m_scanning->setFixedHeight(queue.isEmpty() ? maxQueueHeight() : 46);
    m_queue->setQueue(scanning ? QList<OutgoingFile>() : queue);
    m_footer->setVisible(!scanning && !queue.isEmpty());
    m_total->setText(queueTotalLabel(queue));
    if (m_dropArea)
        m_dropArea->setVisible(!scanning && queue.isEmpty());
}

// Returns early when nothing changes, so the enter, leave and drop handlers may call it in any
// order without extra repaints. The panel's border shows the drag in both layouts, the drop area
// just in the wide one.
void FilePanel::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    m_panel->setBorderColor(dragging ? std::optional<QColor>(QColor::fromRgba(0x55B8F4CC)) : std::nullopt);
    if (m_dropArea)
        m_dropArea->setDragging(dragging);
}

// Accepts drags that carry URLs, as files from a file manager do. For others, such as plain text,
// the event is not accepted and the highlight stays off.
void FilePanel::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDragging(true);
}

void FilePanel::dragLeaveEvent(QDragLeaveEvent *)
{
    setDragging(false);
}

void FilePanel::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
    setDragging(false);
    QStringList paths;
    // toLocalFile() gives an empty string for a URL that is not a local file, such as a web link;
    // dropPaths() filters those out.
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.toLocalFile());
    event->acceptProposedAction();
    dropPaths(paths);
}

void FilePanel::dropPaths(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths) {
        // trimmed() serves the test alone and the path is kept as given, since spaces may belong
        // to a file name. From "", "  " and "/tmp/a " just the last is kept, with its trailing
        // space.
        if (!path.trimmed().isEmpty())
            kept.append(path);
    }
    if (!kept.isEmpty())
        startDetached(m_controller.addFiles(kept), "брошенные в окно файлы");
}

// Takes an empty list from the hook as nothing chosen and changes nothing. A std::exception
// becomes a log entry and a notice, because Qt does not support exceptions leaving a slot, and
// this runs as one.
void FilePanel::pickFiles()
{
    picker.debug(u"Открываем системный выбор файлов"_s);
    try {
        const QStringList files = m_hooks.pickFiles(this, m_lastFolder);
        picker.debug(u"Выбрано файлов: "_s % QString::number(files.size()));
        if (!files.isEmpty()) {
            // Remembers the folder holding the first file: /home/u/docs/a.txt gives /home/u/docs.
            // pickFolder() starts from the same member, so either kind of pick moves the start of
            // the next.
            m_lastFolder = QFileInfo(files.first()).absolutePath();
            startDetached(m_controller.addFiles(files), "выбранные файлы");
        }
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        picker.error(u"Выбор файлов не удался"_s, text);
        m_hooks.notify(u"Не удалось открыть выбор файлов: "_s % text);
    }
}

// Opens without blocking and returns at once. The dialog deletes itself on closing, so a caller
// must not keep the returned pointer past that.
ShareDialog *FilePanel::shareByLink()
{
    // The callback may outlive the controller, so it holds a QPointer, which turns null when the
    // controller is destroyed, and a late download report is then dropped.
    const QPointer<AppController> controller(&m_controller);
    auto *dialog = new ShareDialog(
        m_controller.selectedFiles(),
        [controller](const QString &name, qint64 bytes, bool whole, const QString &peer) {
            if (controller)
                controller->noteSharedDownload(name, bytes, whole, peer);
        },
        window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Like pickFiles(), but cancelling is an empty optional, and the folder's own path is handed to
// addFiles() as a one-item list instead of being listed here.
void FilePanel::pickFolder()
{
    try {
        const std::optional<QString> folder = m_hooks.pickFolder(this, u"Отправить"_s, m_lastFolder);
        if (!folder)
            return;
        picker.debug(u"Выбрана папка: "_s % *folder);
        // Keeps the parent, so the next pick opens beside the chosen folder: /home/u/photos gives
        // /home/u.
        m_lastFolder = QFileInfo(*folder).absolutePath();
        const QStringList picked{*folder};
        startDetached(m_controller.addFiles(picked), "выбранная папка");
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        picker.error(u"Выбор папки не удался"_s, text);
        m_hooks.notify(u"Не удалось открыть выбор папки: "_s % text);
    }
}

// Stacks the file and device panels in the compact layout and sets them side by side in the wide
// one, with the send button and transfer lists below. The models are children of this view and go
// with it.
SendView::SendView(AppController &controller, bool compact, DesktopHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_compact(compact)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    if (!compact) {
        layout->addWidget(new ViewHeading(u"БЛИЖЕ, ЧЕМ КАЖЕТСЯ"_s, u"Передавайте легко."_s,
                                          u"С телефона на компьютер. И обратно.\nНапрямую по Wi-Fi, без интернета."_s));
    }
    m_files = new FilePanel(controller, compact, std::move(hooks));

    auto *devices = new QWidget;
    auto *devicesLayout = new QVBoxLayout(devices);
    devicesLayout->setContentsMargins(0, 0, 0, 0);
    devicesLayout->setSpacing(10);
    m_devicesTitle = new PanelLabel(u"Кому отправим?"_s, QString());
    devicesLayout->addWidget(m_devicesTitle);
    m_radar = new Radar(Icon::wifiTethering, compact ? 104 : 180, std::nullopt, compact ? 44 : 62);
    devicesLayout->addWidget(m_radar);
    QLabel *empty = plainLabel(u"Пока никого. Откройте Quorvel Send на другом устройстве\nв этой же сети Wi-Fi."_s,
                               appFont(12), AppColors::textMuted);
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    m_noDevices = empty;
    devicesLayout->addWidget(m_noDevices);
    m_devices = new DeviceListModel(this);
    devicesLayout->addWidget(deviceList(m_controller, m_devices));
    auto *addByAddress = new QPushButton(makeIcon(Icon::plus, AppColors::accent, 16), u"Добавить по адресу"_s);
    addByAddress->setProperty("variant", u"text"_s);
    addByAddress->setCursor(Qt::PointingHandCursor);
    addByAddress->setObjectName(u"addByAddress"_s);
    connect(addByAddress, &QPushButton::clicked, this, &SendView::openAddDevice);
    devicesLayout->addWidget(addByAddress, 0, Qt::AlignLeft);
    devicesLayout->addStretch();

    auto *panels = new QBoxLayout(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    panels->setSpacing(16);
    // The stretches 106 and 100 share the space in that proportion: side by side in a row 1046
    // wide, 1030 remain after the spacing of 16, giving 530 and 500 if the contents allow it.
    panels->addWidget(m_files, 106);
    panels->addWidget(new Panel(devices, QMargins(22, 20, 22, 18)), 100);
    layout->addLayout(panels);

    m_send = new QPushButton;
    m_send->setMinimumHeight(52);
    connect(m_send, &QPushButton::clicked, this, [this] { m_controller.sendSelection(); });
    layout->addWidget(m_send);

    auto *active = new TransferListModel(TransferListModel::Shows::active, this);
    active->follow(m_controller);
    layout->addWidget(transferCardList(active, [this](const TransferItem &item) { m_controller.cancelTransfer(item); }));

    auto *recentTitle = new QHBoxLayout;
    recentTitle->addWidget(plainLabel(u"Недавнее"_s, appFont(16, QFont::Medium), AppColors::text), 1);
    m_more = plainLabel(QString(), appFont(11), AppColors::textFaint);
    recentTitle->addWidget(m_more);
    layout->addLayout(recentTitle);
    m_recent = new TransferListModel(TransferListModel::Shows::finished, this);
    // refreshRecent() has this same 4 written into its sum, so the two have to change together.
    m_recent->setLimit(4);
    m_recent->follow(m_controller);
    layout->addWidget(historyRowList(m_recent, [this](const TransferItem &item) { m_controller.revealTransfer(item); }));
    m_noRecent = new EmptyState(u"Здесь появятся отправленные и принятые файлы."_s);
    layout->addWidget(m_noRecent);
    layout->addStretch();

    connect(m_recent, &TransferListModel::matchingCountChanged, this, &SendView::refreshRecent);
    connect(&m_controller, &AppController::changed, this, &SendView::refresh);
    // The signals were connected just above, so the first state is read by hand: refresh() for
    // devices and the send button, refreshRecent() for the history.
    refresh();
    refreshRecent();
}

QString SendView::moreText() const
{
    return m_more->text();
}

int SendView::recentRows() const
{
    return m_recent->rowCount();
}

// Runs on each change of the controller. The device's name is read just when one is selected, and
// the tooltip repeats the button's text so that a long name can be read in full.
void SendView::refresh()
{
    refreshDevices();
    const std::optional<RemoteDevice> selected = m_controller.selectedDevice();
    const auto [label, enabled] = sendButtonState(selected.has_value(), m_controller.hasSelection(),
                                                  selected ? selected->name : QString());
    m_send->setText(label);
    m_send->setToolTip(label);
    m_send->setEnabled(enabled);
}

void SendView::refreshDevices()
{
    const QList<RemoteDevice> &devices = m_controller.devices();
    m_devicesTitle->setTag(devices.isEmpty() ? u"Ищем"_s : QString::number(devices.size()) % u" рядом"_s);
    if (m_compact)
        m_radar->setFixedHeight(devices.isEmpty() ? 104 : 84);
    // The && binds tighter than the ?:, so the caption appears just when the layout is wide and no
    // device is known; in the other cases it is removed.
    m_radar->setCaption(!m_compact && devices.isEmpty() ? std::optional<QString>(u"Находим друг друга в одной сети"_s)
                                                         : std::nullopt);
    m_noDevices->setVisible(devices.isEmpty());
    // Runs parallel to the device list: entry i tells whether device i was added by address. Both
    // have to keep the same order and length for setDevices().
    QList<bool> byAddress;
    for (const RemoteDevice &device : devices)
        byAddress.append(m_controller.isAddedByAddress(device));
    m_devices->setDevices(devices, m_controller.selectedDevice(), byAddress);
}

AddDeviceDialog *SendView::openAddDevice()
{
    auto *dialog = new AddDeviceDialog(m_controller, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void SendView::refreshRecent()
{
    // Counts finished transfers beyond the model's limit of 4, unlike rowCount(). With 7 finished
    // the label says "ещё 3", with 4 or fewer it is blank, and with 0 the placeholder appears.
    const qsizetype finished = m_recent->matchingCount();
    m_more->setText(finished > 4 ? u"ещё "_s % QString::number(finished - 4) : QString());
    m_noRecent->setVisible(finished == 0);
}

} // namespace quorvel
