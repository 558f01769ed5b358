/*
 * Lays out and paints transfers as two kinds of list rows: cards for transfers under way and rows
 * for the history. The functions in transfertext turn an item into wording, colour and icon
 * without touching a painter. The delegates fetch the item behind a model index, build a geometry
 * object from the row's rectangle and draw into its parts; the button lists are built from the
 * same geometry, so a button's place agrees with the room the texts leave for it. The two
 * functions at the end join a delegate and a model in a RowList, and the card list also follows
 * the model's waiting count to drive its sweep.
 */
#include "ui/widgets/transfer_rows.h"

#include "core/util/file_names.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/file_glyph.h"

#include <QPainter>
#include <QStringBuilder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace transfertext {

namespace {

QString guillemets(const QString &name)
{
    return u'«' % name % u'»';
}

} // namespace

QString counterpart(const TransferItem &item)
{
    // The status is tested before the direction, so a waiting item gets this wording whichever way
    // it goes.
    if (item.status == TransferStatus::awaitingApproval)
        return u"Ждём ответа "_s % guillemets(item.peerName);
    return (item.direction == TransferDirection::outgoing ? u"На "_s : u"От "_s) % guillemets(item.peerName);
}

QString statusLine(const TransferItem &item)
{
    if (item.status == TransferStatus::awaitingApproval)
        return u"Ожидание подтверждения"_s;
    QString line = formatBytes(static_cast<double>(item.bytesTransferred)) % u" из "_s
                   % formatBytes(static_cast<double>(item.meta.size));
    // At a speed of zero the separator goes too, and the line ends with the total size.
    if (item.bytesPerSecond > 0)
        line += u" · "_s % formatBytes(item.bytesPerSecond) % u"/с"_s;
    return line;
}

QString percent(const TransferItem &item)
{
    if (item.status == TransferStatus::awaitingApproval)
        return {};
    // Rounds to the nearest whole number, so a progress of 0.996 already reads 100% while the
    // transfer is still active. The value is not clamped here, unlike in the bar.
    return QString::number(std::lround(item.progress() * 100)) % u'%';
}

SecurityNote securityNote(const TransferItem &item, bool peerAnnouncesEncryption)
{
    // Waiting decides whether the code is spelled out: once the transfer is past approval an
    // encrypted one keeps the closed lock but has no text.
    const bool waiting = item.status == TransferStatus::awaitingApproval;
    if (item.encryption)
        return {Icon::lock, waiting ? QString(u"Зашифровано · код "_s % item.encryption->code) : QString()};
    // Has to come before the fallback below, which would call this transfer unencrypted. The empty
    // note has neither icon nor text, so the card gives the room to the status line.
    if (waiting && item.direction == TransferDirection::outgoing && peerAnnouncesEncryption)
        return {};
    return {Icon::lockOpen, u"Без шифрования"_s};
}

QString historySubline(const TransferItem &item)
{
    return (item.direction == TransferDirection::incoming ? u"от "_s : u"на "_s) % guillemets(item.peerName) % u" · "_s
           % formatBytes(static_cast<double>(item.meta.size));
}

StatusLabel statusLabel(const TransferItem &item)
{
    const QColor done = QColor::fromRgba(0xFFA7C7B3);
    switch (item.status) {
    case TransferStatus::completed:
        return {item.direction == TransferDirection::incoming ? u"Получено"_s : u"Отправлено"_s, done};
    case TransferStatus::declined:
        return {u"Отклонено"_s, AppColors::textMuted};
    case TransferStatus::failed:
        // A cancelled transfer is stored as failed as well; isCancelled() separates the wording,
        // while the colour stays the same.
        return {item.isCancelled() ? u"Отменено"_s : u"Ошибка"_s, AppColors::danger};
    default:
        // The remaining statuses have no outcome to name. A history row then reserves a single
        // pixel for the label, since widthOf() gives 1 for an empty text.
        return {QString(), AppColors::textMuted};
    }
}

std::optional<QString> finishTime(const TransferItem &item)
{
    // The empty result also steers the layout: HistoryGeometry reserves the time column only when
    // there is a value.
    if (!item.finishedAt)
        return std::nullopt;
    return toLocalDateTime(*item.finishedAt).toString(u"HH:mm"_s);
}

} // namespace transfertext

namespace {

const TransferItem &itemOf(const QModelIndex &index)
{
    // The cast is unchecked: the index must come straight from a TransferListModel. With a proxy
    // model in between it would point at the wrong type.
    return static_cast<const TransferListModel *>(index.model())->itemAt(index.row());
}

// The width a label needs to show the whole text, rounded up.
int widthOf(const QString &text, const QFont &font)
{
    // The spare pixel keeps drawLine(), which elides by whole-pixel metrics, from cutting a text
    // that just fits: an advance of 34.2 gives 36.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

void drawLine(QPainter &painter, const QRectF &box, const QString &text, const QFont &font, const QColor &color,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    // Font and pen stay changed on the painter, so the paint methods wrap their calls in save()
    // and restore().
    painter.setFont(font);
    painter.setPen(color);
    // The elision width is cut to whole pixels, so a box 80.7 wide elides as 80. Boxes sized for a
    // text should therefore come from widthOf().
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, static_cast<int>(box.width()));
    painter.drawText(box, alignment | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// The bar of a card: 5 high with rounded ends, filled to the progress, or a third of it
// sweeping across while the transfer waits for approval.
void paintProgress(QPainter &painter, const QRectF &track, std::optional<double> value, double sweepPhase)
{
    // Pen, brush and above all the clip set for the sweep must not reach what the card draws next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = track.height() / 2;
    // fromRgba() keeps the alpha byte, here 0x0B or about 4%, where the QColor constructor taking
    // a QRgb would ignore it and give solid white.
    painter.setBrush(QColor::fromRgba(0x0BFFFFFF));
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(AppColors::accent);
    if (value) {
        const double width = track.width() * std::clamp(*value, 0.0, 1.0);
        // Nothing is drawn at zero. A small positive width is raised to the bar's height so that
        // the rounded ends keep their shape: 1% of a 300 wide track is 3, drawn as 5.
        if (width > 0)
            painter.drawRoundedRect(QRectF(track.left(), track.top(), std::max(width, track.height()), track.height()),
                                    radius, radius);
    } else {
        const double segment = track.width() / 3;
        // The segment starts just left of the track at phase 0 and has just left it on the right
        // at phase 1. On a 300 wide track it is 100 wide and runs from -100 to 300; at phase 0.5
        // it sits at 100, in the middle.
        const double x = track.left() - segment + (track.width() + segment) * sweepPhase;
        // Cuts off the part of the segment that hangs over either end of the track while it enters
        // or leaves.
        painter.setClipRect(track);
        painter.drawRoundedRect(QRectF(x, track.top(), segment, track.height()), radius, radius);
    }
    painter.restore();
}

// Shared by CardGeometry, which measures these fonts, and paint(), which draws with them. A size
// changed in one place alone would make the lines overlap or drift apart.
struct CardFonts
{
    QFont name = appFont(13, QFont::Medium);
    QFont counterpart = appFont(11);
    QFont status = appFont(10);
};

// The card's parts from its top: 12 of padding, the names (or the 32 of the cancel button),
// 9, the bar, 9, the status line, 12.
struct CardGeometry
{
    explicit CardGeometry(const QRect &card)
    {
        const CardFonts fonts;
        nameHeight = QFontMetrics(fonts.name).height();
        counterpartHeight = QFontMetrics(fonts.counterpart).height();
        // The floor of 14 leaves the 12 high lock icon a pixel above and below when the font is
        // smaller.
        statusHeight = std::max(QFontMetrics(fonts.status).height(), 14);
        // The block is as tall as the tallest of the direction icon (20), the two text lines with
        // 2 between them, and the cancel button (32).
        const int names = std::max({20, nameHeight + 2 + counterpartHeight, 32});
        left = card.left() + 14;
        // QRect::right() is the last pixel inside, so 1 is added to get the edge behind it: a card
        // at 0 that is 120 wide gives 119 + 1 - 14 = 106. Widths can then be taken as right -
        // left.
        right = card.right() + 1 - 14;
        top = card.top() + 12;
        barTop = top + names + 9;
        statusTop = barTop + 5 + 9;
        // Taking off card.top() makes this a height and not a position. With a name block of 32
        // and a status line of 14 it is 12 + 32 + 9 + 5 + 9 + 14 + 12 = 93, the least a card can
        // have.
        height = statusTop + statusHeight + 12 - card.top();
    }

    int nameHeight, counterpartHeight, statusHeight;
    int left, right, top, barTop, statusTop, height;
};

} // namespace

TransferCardDelegate::TransferCardDelegate(Action cancel, QObject *parent)
    : RowDelegate(parent)
    , m_cancel(std::move(cancel))
{
}

int TransferCardDelegate::cardHeight()
{
    // An empty rectangle will do, because the height depends on the fonts and not on the card's
    // place or width.
    return CardGeometry(QRect()).height;
}

bool TransferCardDelegate::offersCancel(const TransferItem &item) const
{
    // An empty std::function counts as false, so a delegate without an action offers no button.
    // paint() asks the same question to decide how far the names may reach.
    return m_cancel && item.direction == TransferDirection::outgoing && isActive(item.status);
}

QList<RowDelegate::Button> TransferCardDelegate::buttons(const QRect &row, const QModelIndex &index) const
{
    const TransferItem &item = itemOf(index);
    if (!offersCancel(item))
        return {};
    // Only the top and right edges are used below, so it makes no difference whether the row still
    // includes the gap under the card.
    const CardGeometry card(row);
    // The lambda holds copies of the action and the item, so it does not depend on the model's row
    // staying where it is.
    return {Button{QRect(card.right - 32, card.top, 32, 32), Icon::close, QStringLiteral("Отменить"),
                   [cancel = m_cancel, item] { cancel(item); }, QColor::fromRgba(0x05FFFFFF), Qt::Key_Delete}};
}

QSize TransferCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {120, cardHeight() + gap};
}

void TransferCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const TransferItem &item = itemOf(index);
    // The gap belongs to the row, as sizeHint() reports it, but not to the card: it is left
    // unpainted at the bottom.
    const QRect cardRect(option.rect.topLeft(), QSize(option.rect.width(), cardHeight()));
    const CardGeometry card(cardRect);
    const CardFonts fonts;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Moving in by half a pixel puts the 1 wide border on whole pixels; on the edge itself it
    // would be smeared over two.
    const QRectF box = QRectF(cardRect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(AppColors::withOpacity(AppColors::accent, 0.12), 1));
    painter->setBrush(AppColors::withOpacity(AppColors::accent, 0.035));
    painter->drawRoundedRect(box, 16, 16);
    paintFocus(*painter, option, box, 16);

    paintIcon(*painter, item.direction == TransferDirection::outgoing ? Icon::arrowOutgoing : Icon::arrowIncoming,
              QRectF(card.left, card.top, 20, 20), AppColors::accent);
    const int namesLeft = card.left + 20 + 10;
    // With a cancel button the names stop 10 before it and are elided there; without one they run
    // to the card's inner edge.
    const int namesRight = offersCancel(item) ? card.right - 32 - 10 : card.right;
    drawLine(*painter, QRectF(namesLeft, card.top, namesRight - namesLeft, card.nameHeight), item.meta.name, fonts.name,
             AppColors::text);
    drawLine(*painter, QRectF(namesLeft, card.top + card.nameHeight + 2, namesRight - namesLeft, card.counterpartHeight),
             transfertext::counterpart(item), fonts.counterpart, AppColors::textMuted);
    paintButtons(*painter, option, index);

    // In another kind of widget the cast gives null and the phase stays 0, where the segment lies
    // outside the track, so a waiting bar looks empty.
    const auto *list = qobject_cast<const RowList *>(option.widget);
    const bool waiting = item.status == TransferStatus::awaitingApproval;
    paintProgress(*painter, QRectF(card.left, card.barTop, card.right - card.left, 5),
                  waiting ? std::nullopt : std::optional<double>(item.progress()), list ? list->sweepPhase() : 0.0);

    // The bottom line is filled from the right: the percentage, the security text and the lock
    // each take their width, and the status line gets what is left and is elided to it.
    const QString percent = transfertext::percent(item);
    const int percentWidth = widthOf(percent, fonts.status);
    drawLine(*painter, QRectF(card.right - percentWidth, card.statusTop, percentWidth, card.statusHeight), percent,
             fonts.status, AppColors::textMuted, Qt::AlignRight);
    // Before the percentage: the lock, and what it means while the code is worth comparing.
    int rightOfStatus = card.right - percentWidth - (percent.isEmpty() ? 0 : 9);
    const auto *model = static_cast<const TransferListModel *>(index.model());
    const transfertext::SecurityNote security = transfertext::securityNote(item, model->peerAnnouncesEncryption(item));
    if (!security.text.isEmpty()) {
        // At most half of the inner width, so that a long text cannot push out the status line:
        // with 400 inside it is elided at 200.
        const int width = std::min(widthOf(security.text, fonts.status), (card.right - card.left) / 2);
        drawLine(*painter, QRectF(rightOfStatus - width, card.statusTop, width, card.statusHeight), security.text,
                 fonts.status, item.encryption ? AppColors::text : AppColors::textMuted, Qt::AlignRight);
        rightOfStatus -= width + 4;
    }
    if (security.icon) {
        const double side = 12;
        paintIcon(*painter, *security.icon,
                  QRectF(rightOfStatus - side, card.statusTop + (card.statusHeight - side) / 2.0, side, side),
                  item.encryption ? AppColors::accent : AppColors::textMuted);
        // The icon's 12 and a space of 9 come off, so the status text ends 21 further left than it
        // would without a lock.
        rightOfStatus -= static_cast<int>(side) + 9;
    }
    drawLine(*painter, QRectF(card.left, card.statusTop, rightOfStatus - card.left, card.statusHeight),
             transfertext::statusLine(item), fonts.status, AppColors::textMuted);
    painter->restore();
}

HistoryRowDelegate::HistoryRowDelegate(Action open, QObject *parent)
    : RowDelegate(parent)
    , m_open(std::move(open))
{
}

bool HistoryRowDelegate::offersOpen(const TransferItem &item)
{
    // The saved path is required as well as the completed status, so a received item without one
    // gets no button. HistoryGeometry uses the same test to reserve the button's place.
    return item.direction == TransferDirection::incoming && item.status == TransferStatus::completed
           && item.savedPath.has_value();
}

namespace {

// The parts of a history row from the right: the time (52), the open button (32) or a gap of
// 4 when there is a time, the status label; 12 between each.
struct HistoryGeometry
{
    HistoryGeometry(const QRect &row, const TransferItem &item)
    {
        // The content is 45 high and starts 10 down, which leaves 10 below it in a row of 65.
        const QRect content(row.left(), row.top() + 10, row.width(), 45);
        int right = content.right() + 1;
        // Each part takes its width off the running right edge. In a row 500 wide with time and
        // button, the time starts at 448 and the button at 404; a label of 60 then starts at 332,
        // and the texts get 53 to 320.
        if (transfertext::finishTime(item)) {
            time = QRect(right - 52, content.top(), 52, content.height());
            right -= 52 + 12;
        }
        if (HistoryRowDelegate::offersOpen(item)) {
            open = QRect(right - 32, content.top() + 6, 32, 32);
            right -= 32 + 12;
        } else if (!time.isNull()) {
            right -= 4 + 12;
        }
        // Measured in the font paint() uses for the label; another size there would elide it or
        // leave a hole.
        const int statusWidth = widthOf(transfertext::statusLabel(item).text, appFont(11));
        status = QRect(right - statusWidth, content.top(), statusWidth, content.height());
        right -= statusWidth + 12;
        glyph = QRect(content.left(), content.top(), 41, 45);
        texts = QRect(content.left() + 41 + 12, content.top(), right - content.left() - 41 - 12, content.height());
    }

    QRect glyph, texts, status, open, time;
};

} // namespace

QList<RowDelegate::Button> HistoryRowDelegate::buttons(const QRect &row, const QModelIndex &index) const
{
    const TransferItem &item = itemOf(index);
    // The geometry keeps the button's place even when no open action was given; only the button
    // itself is left out.
    if (!offersOpen(item) || !m_open)
        return {};
    return {Button{HistoryGeometry(row, item).open, Icon::openInNew, QStringLiteral("Открыть"),
                   [open = m_open, item] { open(item); }, Qt::transparent, Qt::Key_Return}};
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {120, rowHeight};
}

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const TransferItem &item = itemOf(index);
    const HistoryGeometry row(option.rect, item);
    painter->save();
    // QRect::bottom() is the last pixel row inside, so the separator lies within the row and not
    // on the next one.
    painter->fillRect(QRectF(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), AppColors::line);
    paintFocus(*painter, option, QRectF(option.rect).adjusted(0.5, 4.5, -0.5, -4.5), 12);
    paintFileGlyph(*painter, QRectF(row.glyph), item.meta.name);

    // The two lines share the spare height of the row as Qt's box layout would: a third above,
    // a third between, the rest below.
    const QFont nameFont = appFont(12, QFont::Medium);
    const QFont sublineFont = appFont(10);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int sublineHeight = QFontMetrics(sublineFont).height();
    // With lines of 15 and 12 the spare height is 45 - 15 - 3 - 12 = 15, so the gap is 5: the name
    // starts at 5, the second line at 28, and 5 remain below. What the division drops ends up at
    // the bottom.
    const int gap = (row.texts.height() - nameHeight - 3 - sublineHeight) / 3;
    const int nameTop = row.texts.top() + gap;
    drawLine(*painter, QRectF(row.texts.left(), nameTop, row.texts.width(), nameHeight), item.meta.name, nameFont,
             AppColors::text);
    drawLine(*painter, QRectF(row.texts.left(), nameTop + nameHeight + 3 + gap, row.texts.width(), sublineHeight),
             transfertext::historySubline(item), sublineFont, AppColors::textMuted);

    const transfertext::StatusLabel status = transfertext::statusLabel(item);
    drawLine(*painter, QRectF(row.status), status.text, appFont(11), status.color);
    paintButtons(*painter, option, index);
    if (const std::optional<QString> time = transfertext::finishTime(item))
        drawLine(*painter, QRectF(row.time), *time, appFont(10), AppColors::textFaint, Qt::AlignRight);
    painter->restore();
}

namespace {

RowList *transferList(RowDelegate *delegate, int rowHeight, int gap, TransferListModel *model, QWidget *parent)
{
    auto *list = new RowList(delegate, rowHeight, gap, parent);
    list->setModel(model);
    return list;
}

} // namespace

RowList *transferCardList(TransferListModel *model, TransferCardDelegate::Action cancel, QWidget *parent)
{
    // Has to be read before the move below, after which the content of cancel is unspecified.
    const bool cancels = static_cast<bool>(cancel);
    auto *list = transferList(new TransferCardDelegate(std::move(cancel)),
                              TransferCardDelegate::cardHeight() + TransferCardDelegate::gap, TransferCardDelegate::gap,
                              model, parent);
    // The model is captured as a plain pointer, so it must live as long as the list may ask. The
    // signal connected next makes the list look again when the count changes.
    list->setNeedsSweep([model] { return model->waitingCount() > 0; });
    QObject::connect(model, &TransferListModel::waitingCountChanged, list, &RowList::updateSweep);
    QObject::connect(list, &RowList::heldChanged, model, &TransferListModel::setHeld);
    // Only cards that can be cancelled are worth a Tab stop.
    list->setFocusPolicy(cancels ? Qt::TabFocus : Qt::NoFocus);
    return list;
}

RowList *historyRowList(TransferListModel *model, HistoryRowDelegate::Action open, QWidget *parent)
{
    // The row height already contains its own spacing, so the list gets no gap.
    return transferList(new HistoryRowDelegate(std::move(open)), HistoryRowDelegate::rowHeight, 0, model, parent);
}

} // namespace quorvel
