/*
 * Paints and operates the rows of two lists: the files and folders queued for sending, and the
 * devices to send them to. Each delegate reads its row from the model, paints it, and offers
 * buttons and a main action that call the controller, or for a folder toggle its group in the
 * model. Painting and hit areas share the same rectangle helpers, so they must change together.
 * queueList and deviceList join a delegate, a model and a RowList; the device list also gets a
 * context menu that leads to ForgetKeyDialog.
 */
#include "ui/views/send_rows.h"

#include "core/util/file_names.h"
#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/forget_key_dialog.h"
#include "ui/widgets/file_glyph.h"

#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

QString folderName(const QString &key)
{
    // Cuts at both separators, so keys of either style work: "C:\Photos\Trip" has no slash, passes
    // the first cut whole and gives "Trip" at the second. A key that ends in a separator, such as
    // "/", leaves nothing, and the whole key is shown instead.
    const QString last = key.section(u'/', -1).section(u'\\', -1);
    return last.isEmpty() ? key : last;
}

void drawLine(QPainter &painter, const QRectF &box, const QString &text, const QFont &font, const QColor &color)
{
    painter.setFont(font);
    painter.setPen(color);
    // Text too long for the box ends in an ellipsis. The width is rounded down for this, so the
    // shortened text does not run past the box.
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, static_cast<int>(box.width())));
}

QRect removeButtonRect(const QRect &row)
{
    // QRect::right() is the last pixel inside, hence the 1: in a row 400 wide starting at 0 it is
    // 399, and the button covers 370 to 399, flush with the edge.
    return {row.right() + 1 - 30, row.top() + (row.height() - 30) / 2, 30, 30};
}

// The match is exact and in lower case; an empty or unknown name gets the general devices icon.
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

} // namespace

QueueRowDelegate::QueueRowDelegate(AppController &controller, QueueModel &model, QObject *parent)
    : RowDelegate(parent)
    , m_controller(controller)
    , m_model(model)
{
}

QList<RowDelegate::Button> QueueRowDelegate::buttons(const QRect &row, const QModelIndex &index) const
{
    // A reference into the model, so the actions below capture copies of the key or the file: by
    // the time a button is pressed the row may have moved or gone.
    const QueueRow &queued = m_model.rowAt(index.row());
    if (queued.kind == QueueRow::Kind::folder) {
        return {Button{removeButtonRect(row), Icon::close, u"Убрать папку из очереди"_s,
                       [this, key = queued.folderKey] { m_controller.removeFolder(key); }, Qt::transparent, Qt::Key_Delete}};
    }
    return {Button{removeButtonRect(row), Icon::close, u"Убрать из очереди"_s,
                   [this, file = queued.file] { m_controller.removeFile(file); }, Qt::transparent, Qt::Key_Delete}};
}

bool QueueRowDelegate::hasAction(const QModelIndex &index) const
{
    return m_model.rowAt(index.row()).kind == QueueRow::Kind::folder;
}

void QueueRowDelegate::activate(const QModelIndex &index) const
{
    // File rows have nothing to open, so the check keeps them from toggling a group.
    if (hasAction(index))
        m_model.toggleGroup(m_model.rowAt(index.row()).folderKey);
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {120, rowHeight};
}

void QueueRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QueueRow &queued = m_model.rowAt(index.row());
    const QRect row = option.rect;
    const bool nested = queued.kind == QueueRow::Kind::nestedFile;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintFocus(*painter, option, QRectF(row).adjusted(0.5, 4.5, -0.5, -4.5), 12);

    const QSize tileSize = nested ? QSize(32, 36) : QSize(41, 45);
    // Files inside an opened folder get a smaller tile, indented by 22. From the row's left edge
    // their texts begin at 22 + 32 + 12 = 66, those of other rows at 41 + 12 = 53.
    const QRect tile(QPoint(row.left() + (nested ? 22 : 0), row.top() + (row.height() - tileSize.height()) / 2), tileSize);
    const QRect remove = removeButtonRect(row);
    // The texts end 12 before the remove button. A folder row gives up more for its chevron: in a
    // row 400 wide the limit is 358 for a file, and 370 - 12 - 18 - 12 = 328 for a folder.
    int textsRight = remove.left() - 12;
    QString name;
    QString subline;
    if (queued.kind == QueueRow::Kind::folder) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(184, 244, 204, qRound(0.09 * 255)));
        painter->drawRoundedRect(QRectF(tile), 10, 10);
        // QRect::center() rounds down, to 20, 22 in the 41 by 45 tile. Going back 9 and drawing 19
        // wide puts the icon's middle at 20.5, 22.5, the tile's true centre.
        paintIcon(*painter, Icon::folder, QRectF(QPointF(tile.center()) - QPointF(9, 9), QSizeF(19, 19)), AppColors::accent);
        const QRect chevron(remove.left() - 12 - 18, row.top() + (row.height() - 18) / 2, 18, 18);
        paintIcon(*painter, m_model.isOpened(queued.folderKey) ? Icon::chevronUp : Icon::chevronDown, QRectF(chevron),
                  AppColors::textMuted);
        textsRight = chevron.left() - 12;
        name = folderName(queued.folderKey);
        subline = u"папка · "_s % QString::number(queued.folderFiles.size()) % u" файл(ов) · "_s
                  % formatBytes(static_cast<double>(totalSize(queued.folderFiles)));
    } else {
        paintFileGlyph(*painter, QRectF(tile), queued.file.path);
        // A nested file shows its path within the folder, which tells apart files of the same name
        // in different subfolders.
        name = nested ? queued.file.pathInsideFolder() : QFileInfo(queued.file.path).fileName();
        subline = formatBytes(static_cast<double>(queued.file.size));
    }
    const QFont nameFont = appFont(12, QFont::Medium);
    const QFont sublineFont = appFont(10);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int sublineHeight = QFontMetrics(sublineFont).height();
    const int textsLeft = tile.right() + 1 + 12;
    // Centres the name, the gap of 3 and the subline as one block, whatever heights the fonts
    // have.
    const int top = row.top() + (row.height() - nameHeight - 3 - sublineHeight) / 2;
    drawLine(*painter, QRectF(textsLeft, top, textsRight - textsLeft, nameHeight), name, nameFont, AppColors::text);
    drawLine(*painter, QRectF(textsLeft, top + nameHeight + 3, textsRight - textsLeft, sublineHeight), subline,
             sublineFont, AppColors::textMuted);
    paintButtons(*painter, option, index);
    painter->restore();
}

DeviceRowDelegate::DeviceRowDelegate(AppController &controller, QObject *parent)
    : RowDelegate(parent)
    , m_controller(controller)
{
}

namespace {

// Keeps 10 clear of the check mark, whose circle has radius 10 and its centre 26 from the right
// edge. In a row 400 wide checkLeft is 399 - 36 = 363, and the button starts at 363 - 10 - 28 =
// 325. The height used is the card's, because the row also holds the gap below it.
QRect forgetButtonRect(const QRect &row)
{
    const int checkLeft = row.right() - 26 - 10;
    return {checkLeft - 10 - 28, row.top() + (DeviceRowDelegate::cardHeight - 28) / 2, 28, 28};
}

// A pill like the panels' tags, painted at the left of box; gives its width.
int paintTag(QPainter &painter, const QPointF &topLeft, const QString &text)
{
    const QFont font = appFont(9);
    // The 14 is 7 of padding on either side of the centred text. DeviceRowDelegate::paint works
    // out the same width beforehand to reserve room, so the font and the padding must agree there.
    const int width = QFontMetrics(font).horizontalAdvance(text) + 14;
    const QRectF pill(topLeft, QSizeF(width, 16));
    painter.setPen(QPen(AppColors::lineStrong, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(font);
    painter.setPen(AppColors::textMuted);
    painter.drawText(pill, Qt::AlignCenter, text);
    return width;
}

} // namespace

QList<RowDelegate::Button> DeviceRowDelegate::buttons(const QRect &row, const QModelIndex &index) const
{
    // The cast is unchecked, here and in the methods below: this delegate must be given indexes of
    // a DeviceListModel itself, not of a proxy over one.
    const auto *model = static_cast<const DeviceListModel *>(index.model());
    // Only a device added by address that is still present can be forgotten here; other rows have
    // no button.
    if (!model->isByAddress(index.row()) || model->isGone(index.row()))
        return {};
    return {Button{forgetButtonRect(row), Icon::close, u"Забыть устройство"_s,
                   [this, device = model->deviceAt(index.row())] { m_controller.forgetDevice(device); },
                   Qt::transparent, Qt::Key_Delete}};
}

bool DeviceRowDelegate::hasAction(const QModelIndex &index) const
{
    return !static_cast<const DeviceListModel *>(index.model())->isGone(index.row());
}

void DeviceRowDelegate::activate(const QModelIndex &index) const
{
    actionFor(index)();
}

std::function<void()> DeviceRowDelegate::actionFor(const QModelIndex &index) const
{
    // The device is copied when the action is made, so running it later selects the device that
    // was meant even if the rows have shifted. It captures this as well and must not outlive the
    // delegate.
    return [this, device = static_cast<const DeviceListModel *>(index.model())->deviceAt(index.row())] {
        m_controller.selectDevice(device);
    };
}

QSize DeviceRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {120, cardHeight + gap};
}

void DeviceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const DeviceListModel *>(index.model());
    const RemoteDevice &device = model->deviceAt(index.row());
    const bool selected = model->isChosen(index.row());
    // Leaves out the gap that sizeHint adds below the card, so neighbouring cards do not touch.
    const QRectF card(option.rect.left(), option.rect.top(), option.rect.width(), cardHeight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (model->isGone(index.row()))
        painter->setOpacity(0.4); // kept in its place until the pointer leaves the list
    const QRectF box = card.adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // Selection wins over hover: a chosen card keeps its accent border under the pointer.
    painter->setPen(QPen(selected ? QColor::fromRgba(0x55B8F4CC) : (hovered ? AppColors::lineStrong : AppColors::line), 1));
    painter->setBrush(selected ? AppColors::withOpacity(AppColors::accent, 0.06) : Qt::transparent);
    painter->drawRoundedRect(box, 14, 14);
    paintFocus(*painter, option, box, 14);
    const QRectF tile(card.left() + 12, card.top() + (cardHeight - 38) / 2.0, 38, 38);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? AppColors::withOpacity(AppColors::accent, 0.12) : AppColors::line);
    painter->drawRoundedRect(tile, 10, 10);
    paintIcon(*painter, deviceIcon(device.os), tile.adjusted(9, 9, -9, -9),
              selected ? AppColors::accent : QColor::fromRgba(0xFFC3CEC5));
    const double textLeft = tile.right() + 12;
    const bool byAddress = model->isByAddress(index.row());
    // In a row 400 wide the texts start at 62 and end at 325 - 6 = 319 for a device added by
    // address, or at 356 for others. The button's room is kept even when the device is gone and
    // the button is not offered, so the texts do not shift.
    const double textRight = byAddress ? forgetButtonRect(option.rect).left() - 6 : card.right() - 26 - 10 - 8;
    const double textWidth = textRight - textLeft; // up to the forget button or the check mark
    // The tag follows the name, which is short as a rule, rather than the address, which
    // must stay readable.
    double nameWidth = textWidth;
    if (byAddress) {
        const QString tag = u"по адресу"_s;
        const int tagWidth = QFontMetrics(appFont(9)).horizontalAdvance(tag) + 14;
        const int wanted = QFontMetrics(appFont(13, QFont::Medium)).horizontalAdvance(device.name);
        // The tag's room is set aside first and the name takes what it needs of the rest: with 257
        // for both and a tag 60 wide, the name gets at most 189 and is shortened beyond that.
        nameWidth = std::min<double>(wanted, textWidth - tagWidth - 8);
        if (nameWidth > 24)
            paintTag(*painter, QPointF(textLeft + nameWidth + 8, card.top() + 14), tag);
        else
            nameWidth = textWidth;
    }
    drawLine(*painter, QRectF(textLeft, card.top() + 12, nameWidth, 20), device.name, appFont(13, QFont::Medium),
             AppColors::text);
    // The address first, whole where it can be; the lock and its words after it, the words
    // dropped when the row is too narrow for them.
    const QFont addressFont = appFont(10);
    const QString address = device.address % u':' % QString::number(device.port);
    const QString security = deviceSecurityText(device);
    // The spare pixel keeps drawLine from shortening an address that just fits.
    const double addressWidth = std::min<double>(QFontMetrics(addressFont).horizontalAdvance(address) + 1, textWidth);
    drawLine(*painter, QRectF(textLeft, card.top() + 32, addressWidth, 16), address, addressFont, AppColors::textMuted);
    const bool encrypted = !device.tlsFingerprint.isEmpty();
    const double lockLeft = textLeft + addressWidth + 8;
    // An address 130 wide starting at 62 puts the lock at 62 + 131 + 8 = 201 and the words at 216.
    // Each is drawn only if it fits whole before textRight, so the words go first and then the
    // lock.
    if (lockLeft + 11 <= textRight) {
        paintIcon(*painter, encrypted ? Icon::lock : Icon::lockOpen, QRectF(lockLeft, card.top() + 34.5, 11, 11),
                  encrypted ? AppColors::accent : AppColors::textFaint);
        const double wordsLeft = lockLeft + 11 + 4;
        if (wordsLeft + QFontMetrics(addressFont).horizontalAdvance(security) <= textRight)
            drawLine(*painter, QRectF(wordsLeft, card.top() + 32, textRight - wordsLeft, 16), security, addressFont,
                     encrypted ? AppColors::textMuted : AppColors::textFaint);
    }
    const QPointF check(card.right() - 26, card.center().y());
    if (selected) {
        painter->setBrush(AppColors::accent);
        painter->drawEllipse(check, 10, 10);
        paintIcon(*painter, Icon::tick, QRectF(check - QPointF(7, 7), QSizeF(14, 14)), AppColors::onAccent);
    } else {
        painter->setPen(QPen(AppColors::lineStrong, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(check, 10, 10);
    }
    paintButtons(*painter, option, index);
    painter->restore();
}

QString deviceSecurityText(const RemoteDevice &device)
{
    // A known TLS fingerprint is what counts as encrypted. paint makes the same test for the lock,
    // and the two must stay in step or icon and words would disagree.
    return device.tlsFingerprint.isEmpty() ? u"без шифрования"_s : u"с шифрованием"_s;
}

RowList *queueList(AppController &controller, QueueModel *model, QWidget *parent)
{
    // The delegate works on the given controller and model rather than copies, so both must
    // outlive the list.
    auto *list = new RowList(new QueueRowDelegate(controller, *model), QueueRowDelegate::rowHeight, 0, parent);
    list->setModel(model);
    return list;
}

RowList *deviceList(AppController &controller, DeviceListModel *model, QWidget *parent)
{
    // The row height passed here matches the delegate's sizeHint, gap included; the gap is also
    // passed by itself.
    auto *list = new RowList(new DeviceRowDelegate(controller), DeviceRowDelegate::cardHeight + DeviceRowDelegate::gap,
                             DeviceRowDelegate::gap, parent);
    list->setObjectName(u"devices"_s);
    list->setModel(model);
    // Tells the model when the list is held, so that a vanished device can keep its place, dimmed
    // by paint, instead of the rows moving under the pointer.
    QObject::connect(list, &RowList::heldChanged, model, &DeviceListModel::setHeld);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, model, &controller](QPoint at) {
        const QModelIndex index = list->indexAt(at);
        if (!index.isValid())
            return;
        // A copy, because the menu stays open while the model goes on changing; the action must
        // name the device that was clicked.
        const RemoteDevice device = model->deviceAt(index.row());
        // Without a pinned key there is nothing to forget, so no menu appears at all.
        if (!controller.hasPinnedKey(device.id))
            return;
        // Shown without a loop of its own: the sockets keep being served meanwhile.
        auto *menu = new QMenu(list);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(u"Забыть ключ…"_s, list, [list, device, &controller] {
            ForgetKeyDialog::ask(controller, device.id, device.name, list->window());
        });
        // The position comes in viewport coordinates, as indexAt above expects, so it is the
        // viewport that maps it to the screen. popup returns at once, and the menu deletes itself
        // when it closes.
        menu->popup(list->viewport()->mapToGlobal(at));
    });
    return list;
}

} // namespace quorvel
