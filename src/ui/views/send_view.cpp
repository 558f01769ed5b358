#include "ui/views/send_view.h"

#include "core/logging/app_log.h"
#include "core/util/file_names.h"
#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/receive_view.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/file_glyph.h"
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
#include <QScrollArea>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log picker(u"picker"_s);
constexpr int queueRowHeight = 68;

qint64 sizeOf(const QList<OutgoingFile> &files)
{
    qint64 total = 0;
    for (const OutgoingFile &file : files)
        total += file.size;
    return total;
}

QString folderName(const QString &key)
{
    const QString last = key.section(u'/', -1).section(u'\\', -1);
    return last.isEmpty() ? key : last;
}

QWidget *transparentScroll(QWidget *content, int height)
{
    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    scroll->setFixedHeight(height);
    return scroll;
}

// A queue row: a file (nested inside an opened folder or not) or a folder group.
class QueueTile : public QWidget
{
public:
    QueueTile(const QueueRow &row, AppController &controller, std::function<void(QString)> toggle, bool opened)
        : m_toggle(row.kind == QueueRow::Kind::folder ? std::move(toggle) : nullptr)
        , m_key(row.folderKey)
    {
        setFixedHeight(queueRowHeight);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(row.kind == QueueRow::Kind::nestedFile ? 22 : 0, 0, 0, 0);
        layout->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addStretch();
        SquareIconButton *remove = nullptr;
        if (row.kind == QueueRow::Kind::folder) {
            auto *tile = new QLabel;
            tile->setFixedSize(41, 45);
            tile->setAlignment(Qt::AlignCenter);
            tile->setPixmap(makeIcon(Icon::folder, AppColors::accent, 19).pixmap(19, 19));
            tile->setStyleSheet(u"background: rgba(184, 244, 204, 0.09); border-radius: 10px;"_s);
            layout->addWidget(tile);
            texts->addWidget(new ElidedLabel(folderName(row.folderKey), appFont(12, QFont::Medium), AppColors::text));
            texts->addWidget(plainLabel(u"папка · "_s % QString::number(row.folderFiles.size()) % u" файл(ов) · "_s
                                            % formatBytes(static_cast<double>(sizeOf(row.folderFiles))),
                                        appFont(10), AppColors::textMuted));
            texts->addStretch();
            layout->addLayout(texts, 1);
            auto *chevron = new QLabel;
            chevron->setPixmap(makeIcon(opened ? Icon::chevronUp : Icon::chevronDown, AppColors::textMuted, 18).pixmap(18, 18));
            layout->addWidget(chevron);
            remove = new SquareIconButton(Icon::close, u"Убрать папку из очереди"_s, 30);
            connect(remove, &QAbstractButton::clicked, this, [&controller, key = row.folderKey] { controller.removeFolder(key); });
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            setAccessibleName(folderName(row.folderKey));
        } else {
            const bool nested = row.kind == QueueRow::Kind::nestedFile;
            layout->addWidget(new FileGlyph(row.file.path, nested ? 32 : 41, nested ? 36 : 45));
            const QString shown = nested ? row.file.pathInsideFolder() : QFileInfo(row.file.path).fileName();
            texts->addWidget(new ElidedLabel(shown, appFont(12, QFont::Medium), AppColors::text));
            texts->addWidget(plainLabel(formatBytes(static_cast<double>(row.file.size)), appFont(10), AppColors::textMuted));
            texts->addStretch();
            layout->addLayout(texts, 1);
            remove = new SquareIconButton(Icon::close, u"Убрать из очереди"_s, 30);
            connect(remove, &QAbstractButton::clicked, this, [&controller, file = row.file] { controller.removeFile(file); });
        }
        layout->addWidget(remove);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            toggleLater();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_toggle && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
            toggleLater();
        else
            QWidget::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppColors::lineStrong, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5), 12, 12);
    }

private:
    // The row is rebuilt by the toggle, so the toggle runs once this event is done.
    void toggleLater()
    {
        if (m_toggle)
            QMetaObject::invokeMethod(this, [toggle = m_toggle, key = m_key] { toggle(key); }, Qt::QueuedConnection);
    }

    std::function<void(QString)> m_toggle;
    QString m_key;
};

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
        const QRectF card(-26, -34, 52, 68);
        painter.save();
        painter.translate(46, 50);
        painter.rotate(-0.28 * 180 / 3.14159265);
        painter.setPen(QPen(AppColors::lineStrong, 1));
        painter.setBrush(AppColors::raised);
        painter.drawRoundedRect(card, 10, 10);
        painter.restore();
        painter.save();
        painter.translate(64, 48);
        painter.rotate(0.21 * 180 / 3.14159265);
        QLinearGradient mint(card.topLeft(), card.bottomRight());
        mint.setColorAt(0, AppColors::accent);
        mint.setColorAt(1, QColor::fromRgba(0xFF8FD9AE));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mint);
        painter.drawRoundedRect(card, 10, 10);
        paintIcon(painter, Icon::picture, QRectF(-12, -12, 24, 24), AppColors::onAccent);
        painter.restore();
    }
};

class DropArea : public QWidget
{
public:
    explicit DropArea(bool dragging)
        : m_dragging(dragging)
    {
        setFixedHeight(255);
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(8);
        layout->addStretch();
        layout->addWidget(new FileArt, 0, Qt::AlignHCenter);
        QLabel *title = plainLabel(dragging ? u"Отпустите — добавим"_s : u"Всё начинается с файла"_s, appFont(17, QFont::Medium),
                                   AppColors::text);
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        QLabel *hint = plainLabel(u"Перетащите файлы или папку — или выберите ниже"_s, appFont(12), AppColors::textMuted);
        hint->setAlignment(Qt::AlignCenter);
        layout->addWidget(hint);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_dragging) {
            painter.setPen(QPen(AppColors::accent, 1));
            painter.setBrush(QColor::fromRgba(0x12B8F4CC));
        } else {
            QRadialGradient glow(box.center(), box.width() / 2);
            glow.setColorAt(0, AppColors::withOpacity(AppColors::accent, 0.04));
            glow.setColorAt(1, Qt::transparent);
            painter.setPen(QPen(QColor::fromRgba(0x20FFFFFF), 1));
            painter.setBrush(glow);
        }
        painter.drawRoundedRect(box, 18, 18);
    }

private:
    bool m_dragging;
};

Icon deviceIcon(const QString &os)
{
    if (os == u"windows"_s)
        return Icon::monitor;
    if (os == u"macos"_s)
        return Icon::laptop;
    if (os == u"ios"_s)
        return Icon::smartphone;
    if (os == u"android"_s)
        return Icon::androidPhone;
    if (os == u"linux"_s)
        return Icon::linuxMonitor;
    return Icon::devices;
}

class DeviceRow : public QAbstractButton
{
public:
    DeviceRow(const RemoteDevice &device, bool selected)
        : m_device(device)
        , m_selected(selected)
    {
        setFixedHeight(62);
        setCursor(Qt::PointingHandCursor);
        setCheckable(false);
        setAccessibleName(device.name);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(m_selected ? QColor::fromRgba(0x55B8F4CC) : (hasFocus() ? AppColors::lineStrong : AppColors::line), 1));
        painter.setBrush(m_selected ? AppColors::withOpacity(AppColors::accent, 0.06) : Qt::transparent);
        painter.drawRoundedRect(box, 14, 14);
        const QRectF tile(12, (height() - 38) / 2.0, 38, 38);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_selected ? AppColors::withOpacity(AppColors::accent, 0.12) : AppColors::line);
        painter.drawRoundedRect(tile, 10, 10);
        paintIcon(painter, deviceIcon(m_device.os), tile.adjusted(9, 9, -9, -9),
                  m_selected ? AppColors::accent : QColor::fromRgba(0xFFC3CEC5));
        const double textLeft = tile.right() + 12;
        const double textWidth = width() - textLeft - 48;
        painter.setFont(appFont(13, QFont::Medium));
        painter.setPen(AppColors::text);
        painter.drawText(QRectF(textLeft, 12, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(m_device.name, Qt::ElideRight, static_cast<int>(textWidth)));
        painter.setFont(appFont(10));
        painter.setPen(AppColors::textMuted);
        painter.drawText(QRectF(textLeft, 32, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         m_device.address % u':' % QString::number(m_device.port));
        const QPointF check(width() - 26, height() / 2.0);
        if (m_selected) {
            painter.setBrush(AppColors::accent);
            painter.drawEllipse(check, 10, 10);
            paintIcon(painter, Icon::tick, QRectF(check - QPointF(7, 7), QSizeF(14, 14)), AppColors::onAccent);
        } else {
            painter.setPen(QPen(AppColors::lineStrong, 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(check, 10, 10);
        }
    }

private:
    RemoteDevice m_device;
    bool m_selected;
};

} // namespace

QList<QueueRow> buildQueueRows(const QList<OutgoingFile> &queue, const QSet<QString> &opened)
{
    // Files and groups in the order of their first file.
    struct Entry
    {
        std::optional<OutgoingFile> file;
        QString folderKey;
    };
    QList<Entry> order;
    QHash<QString, QList<OutgoingFile>> groups;
    for (const OutgoingFile &file : queue) {
        if (!file.folder) {
            order.append({file, {}});
        } else {
            if (!groups.contains(*file.folder))
                order.append({std::nullopt, *file.folder});
            groups[*file.folder].append(file);
        }
    }
    QList<QueueRow> rows;
    for (const Entry &entry : order) {
        if (entry.file) {
            rows.append({QueueRow::Kind::file, *entry.file, {}, {}});
            continue;
        }
        const QList<OutgoingFile> &files = groups[entry.folderKey];
        rows.append({QueueRow::Kind::folder, {}, entry.folderKey, files});
        if (opened.contains(entry.folderKey)) {
            for (const OutgoingFile &file : files)
                rows.append({QueueRow::Kind::nestedFile, file, {}, {}});
        }
    }
    return rows;
}

QString queueTotalLabel(const QList<OutgoingFile> &queue)
{
    QSet<QString> folders;
    for (const OutgoingFile &file : queue) {
        if (file.folder)
            folders.insert(*file.folder);
    }
    QString label = QString::number(queue.size()) % u" файл(ов) · "_s % formatBytes(static_cast<double>(sizeOf(queue)));
    if (folders.size() == 1)
        label += u" · из папки"_s;
    else if (folders.size() > 1)
        label += u" · папок: "_s % QString::number(folders.size());
    return label;
}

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
    setAcceptDrops(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_title = new QVBoxLayout;
    layout->addLayout(m_title);
    m_body = new QVBoxLayout;
    m_body->setSpacing(6);
    layout->addLayout(m_body);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_pick = new QPushButton(makeIcon(Icon::plus, AppColors::onAccent, 16), QString());
    m_pick->setMinimumHeight(46);
    connect(m_pick, &QPushButton::clicked, this, &FilePanel::pickFiles);
    buttons->addWidget(m_pick, 1);
    m_pickFolder = new QPushButton(makeIcon(Icon::folderOpen, AppColors::text, 20), QString());
    m_pickFolder->setProperty("variant", u"outlined"_s);
    m_pickFolder->setStyleSheet(u"min-height: 0px; padding: 0px;"_s);
    m_pickFolder->setFixedSize(52, 46);
    m_pickFolder->setToolTip(u"Выбрать папку целиком"_s);
    m_pickFolder->setAccessibleName(u"Выбрать папку целиком"_s);
    connect(m_pickFolder, &QPushButton::clicked, this, &FilePanel::pickFolder);
    buttons->addWidget(m_pickFolder);
    layout->addLayout(buttons);
    if (!compact) {
        auto *safe = new QHBoxLayout;
        safe->addStretch();
        auto *shield = new QLabel;
        shield->setPixmap(makeIcon(Icon::shield, AppColors::textFaint, 14).pixmap(14, 14));
        safe->addWidget(shield);
        safe->addWidget(plainLabel(u"Файлы остаются между вашими устройствами"_s, appFont(11), AppColors::textFaint));
        safe->addStretch();
        layout->addLayout(safe);
    }
    layout->addStretch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_panel = new Panel(content, QMargins(22, 20, 22, 18));
    outer->addWidget(m_panel);
    connect(&m_controller, &AppController::changed, this, &FilePanel::refresh);
    refresh();
}

QString FilePanel::totalText() const
{
    return m_total ? m_total->text() : QString();
}

void FilePanel::toggleGroup(const QString &folderKey)
{
    if (!m_opened.remove(folderKey))
        m_opened.insert(folderKey);
    refresh();
}

void FilePanel::refresh()
{
    const QList<OutgoingFile> &queue = m_controller.selectedFiles();
    const bool scanning = m_controller.isScanning();
    QString signature = QString::number(scanning) % u'|' % QString::number(m_dragging) % u'|';
    for (const OutgoingFile &file : queue)
        signature += file.path % u'\n';
    for (const QString &key : std::as_const(m_opened))
        signature += u'>' % key;
    m_pick->setText(queue.isEmpty() ? u"Выбрать файлы"_s : u"Добавить ещё"_s);
    m_pick->setEnabled(!scanning);
    m_pickFolder->setEnabled(!scanning);
    if (signature == m_signature)
        return;
    m_signature = signature;

    clearLayout(m_title);
    m_tagText = queue.isEmpty() ? u"Любые файлы"_s : u"Выбрано: "_s % QString::number(queue.size());
    m_title->addWidget(new PanelLabel(u"Что отправим?"_s, m_tagText));

    clearLayout(m_body);
    m_total = nullptr;
    m_listHeight = 0;
    if (scanning) {
        auto *note = new QWidget;
        note->setFixedHeight(queue.isEmpty() ? maxQueueHeight() : 46);
        auto *noteLayout = new QHBoxLayout(note);
        noteLayout->addStretch();
        noteLayout->addWidget(plainLabel(u"Читаем папку…"_s, appFont(12), AppColors::textMuted));
        noteLayout->addStretch();
        m_body->addWidget(note);
        return;
    }
    if (!queue.isEmpty()) {
        auto *list = new QWidget;
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(0);
        const QList<QueueRow> rows = buildQueueRows(queue, m_opened);
        for (const QueueRow &row : rows) {
            listLayout->addWidget(new QueueTile(row, m_controller, [this](const QString &key) { toggleGroup(key); },
                                                m_opened.contains(row.folderKey)));
        }
        m_listHeight = static_cast<int>(std::clamp<qsizetype>(rows.size() * queueRowHeight, queueRowHeight, maxQueueHeight()));
        m_body->addWidget(transparentScroll(list, m_listHeight));
        auto *footer = new QHBoxLayout;
        m_total = plainLabel(queueTotalLabel(queue), appFont(11), AppColors::textMuted);
        footer->addWidget(m_total, 1);
        auto *clear = new QPushButton(u"Очистить"_s);
        clear->setProperty("variant", u"text"_s);
        connect(clear, &QPushButton::clicked, this, [this] { m_controller.clearSelection(); });
        footer->addWidget(clear);
        m_body->addLayout(footer);
        return;
    }
    if (!m_compact)
        m_body->addWidget(new DropArea(m_dragging));
}

void FilePanel::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    m_panel->setBorderColor(dragging ? std::optional<QColor>(QColor::fromRgba(0x55B8F4CC)) : std::nullopt);
    refresh();
}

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
    setDragging(false);
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.toLocalFile());
    event->acceptProposedAction();
    dropPaths(paths);
}

void FilePanel::dropPaths(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths) {
        if (!path.trimmed().isEmpty())
            kept.append(path);
    }
    if (!kept.isEmpty())
        m_controller.addFiles(kept);
}

void FilePanel::pickFiles()
{
    picker.debug(u"Открываем системный выбор файлов"_s);
    try {
        const QStringList files = m_hooks.pickFiles(this);
        picker.debug(u"Выбрано файлов: "_s % QString::number(files.size()));
        if (!files.isEmpty())
            m_controller.addFiles(files);
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        picker.error(u"Выбор файлов не удался"_s, text);
        m_hooks.notify(u"Не удалось открыть выбор файлов: "_s % text);
    }
}

void FilePanel::pickFolder()
{
    try {
        const std::optional<QString> folder = m_hooks.pickFolder(this, u"Отправить"_s, QString());
        if (!folder)
            return;
        picker.debug(u"Выбрана папка: "_s % *folder);
        m_controller.addFiles({*folder});
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        picker.error(u"Выбор папки не удался"_s, text);
        m_hooks.notify(u"Не удалось открыть выбор папки: "_s % text);
    }
}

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
    m_devicesTitle = new QVBoxLayout;
    devicesLayout->addLayout(m_devicesTitle);
    m_radar = new Radar(Icon::wifiTethering, compact ? 104 : 180, std::nullopt, compact ? 44 : 62);
    devicesLayout->addWidget(m_radar);
    m_deviceList = new QVBoxLayout;
    m_deviceList->setSpacing(8);
    devicesLayout->addLayout(m_deviceList);
    devicesLayout->addStretch();

    auto *panels = new QBoxLayout(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    panels->setSpacing(16);
    panels->addWidget(m_files, 106);
    panels->addWidget(new Panel(devices, QMargins(22, 20, 22, 18)), 100);
    layout->addLayout(panels);

    m_send = new QPushButton;
    m_send->setMinimumHeight(52);
    connect(m_send, &QPushButton::clicked, this, [this] { m_controller.sendSelection(); });
    layout->addWidget(m_send);

    auto *cards = new QVBoxLayout;
    cards->setSpacing(10);
    m_cards = cards;
    layout->addLayout(cards);

    auto *recentTitle = new QHBoxLayout;
    recentTitle->addWidget(plainLabel(u"Недавнее"_s, appFont(16, QFont::Medium), AppColors::text), 1);
    m_more = plainLabel(QString(), appFont(11), AppColors::textFaint);
    recentTitle->addWidget(m_more);
    layout->addLayout(recentTitle);
    auto *recent = new QVBoxLayout;
    recent->setSpacing(0);
    m_recent = recent;
    layout->addLayout(recent);
    layout->addStretch();

    connect(&m_controller, &AppController::changed, this, &SendView::refresh);
    refresh();
}

QString SendView::moreText() const
{
    return m_more->text();
}

int SendView::recentRows() const
{
    int rows = 0;
    for (int i = 0; i < m_recent->count(); ++i)
        rows += dynamic_cast<HistoryRow *>(m_recent->itemAt(i)->widget()) != nullptr ? 1 : 0;
    return rows;
}

void SendView::refresh()
{
    refreshDevices();
    const std::optional<RemoteDevice> selected = m_controller.selectedDevice();
    const auto [label, enabled] = sendButtonState(selected.has_value(), m_controller.hasSelection(),
                                                  selected ? selected->name : QString());
    m_send->setText(label);
    m_send->setToolTip(label);
    m_send->setEnabled(enabled);
    refreshActiveCards(m_cards, m_cardsSignature, m_controller, true);
    refreshRecent();
}

void SendView::refreshDevices()
{
    const QList<RemoteDevice> &devices = m_controller.devices();
    const std::optional<RemoteDevice> selected = m_controller.selectedDevice();
    QString signature = selected ? selected->id % u'@' % selected->address : QString();
    for (const RemoteDevice &device : devices)
        signature += u'|' % device.id % u'|' % device.name % u'|' % device.address % u':' % QString::number(device.port);
    if (signature == m_devicesSignature && m_deviceList->count() > 0)
        return;
    m_devicesSignature = signature;

    clearLayout(m_devicesTitle);
    m_devicesTitle->addWidget(new PanelLabel(
        u"Кому отправим?"_s, devices.isEmpty() ? u"Ищем"_s : QString::number(devices.size()) % u" рядом"_s));
    if (m_compact)
        m_radar->setFixedHeight(devices.isEmpty() ? 104 : 84);
    m_radar->setCaption(!m_compact && devices.isEmpty() ? std::optional<QString>(u"Находим друг друга в одной сети"_s)
                                                         : std::nullopt);
    clearLayout(m_deviceList);
    if (devices.isEmpty()) {
        QLabel *empty = plainLabel(u"Пока никого. Откройте Quorvel Send на другом устройстве\nв этой же сети Wi-Fi."_s,
                                   appFont(12), AppColors::textMuted);
        empty->setAlignment(Qt::AlignCenter);
        m_deviceList->addWidget(empty);
        return;
    }
    for (const RemoteDevice &device : devices) {
        auto *row = new DeviceRow(device, selected && isSameEntry(*selected, device));
        connect(row, &QAbstractButton::clicked, this, [this, device] { m_controller.selectDevice(device); });
        m_deviceList->addWidget(row);
    }
}

void SendView::refreshRecent()
{
    const QList<TransferItem> history = m_controller.history();
    QString signature;
    for (qsizetype i = 0; i < history.size() && i < 4; ++i)
        signature += history[i].id % QString::number(static_cast<int>(history[i].status));
    signature += u'#' % QString::number(history.size());
    if (signature == m_recentSignature && m_recent->count() > 0)
        return;
    m_recentSignature = signature;
    m_more->setText(history.size() > 4 ? u"ещё "_s % QString::number(history.size() - 4) : QString());
    clearLayout(m_recent);
    if (history.isEmpty()) {
        m_recent->addWidget(new EmptyState(u"Здесь появятся отправленные и принятые файлы."_s));
        return;
    }
    for (qsizetype i = 0; i < history.size() && i < 4; ++i)
        m_recent->addWidget(new HistoryRow(history[i], [this](const TransferItem &item) { m_controller.revealTransfer(item); }));
}

} // namespace quorvel
