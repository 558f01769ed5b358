#pragma once

#include "core/models/transfer.h"
#include "ui/theme/icons.h"
#include "ui/models/transfer_list_model.h"
#include "ui/widgets/row_list.h"

#include <QColor>

#include <functional>
#include <optional>

namespace quorvel {

// The texts of the two transfer components, as pure functions of the item.
namespace transfertext {

// "Ждём ответа «Peer»", "На «Peer»", "От «Peer»".
QString counterpart(const TransferItem &item);
// "Ожидание подтверждения", or "2 МБ из 10 МБ · 1 МБ/с".
QString statusLine(const TransferItem &item);
// "", or "20%".
QString percent(const TransferItem &item);
// What a card says of the transfer's encryption: a closed lock, with "Зашифровано · код 123 456"
// while the answer is awaited (the code the other side shows too); an open lock with "Без
// шифрования" for a plain transfer; nothing while an outgoing transfer to a peer that announces
// encryption has no code yet (it is still connecting).
struct SecurityNote
{
    std::optional<Icon> icon;
    QString text;

    friend bool operator==(const SecurityNote &, const SecurityNote &) = default;
};
SecurityNote securityNote(const TransferItem &item, bool peerAnnouncesEncryption);
// "от «Peer» · 10 МБ", "на «Peer» · 10 МБ".
QString historySubline(const TransferItem &item);
struct StatusLabel
{
    QString text;
    QColor color;
};
StatusLabel statusLabel(const TransferItem &item);
// "09:05" in local time, once finished.
std::optional<QString> finishTime(const TransferItem &item);

} // namespace transfertext

// A running or waiting transfer as a card: direction, name, counterpart, progress and speed,
// and for an outgoing one a cancel button (Delete) when a cancel action is given. Rows of a
// TransferListModel in a RowList.
class TransferCardDelegate : public RowDelegate
{
public:
    using Action = std::function<void(const TransferItem &)>;
    static constexpr int gap = 10; // between cards
    // 96 with the window's fonts.
    static int cardHeight();

    explicit TransferCardDelegate(Action cancel = {}, QObject *parent = nullptr);
    // Whether a card of that item offers to cancel it.
    bool offersCancel(const TransferItem &item) const;

    QList<Button> buttons(const QRect &row, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Action m_cancel;
};

// A finished transfer as a row: the file, the counterpart, the outcome, an open button for
// received files (Enter) and the time it ended.
class HistoryRowDelegate : public RowDelegate
{
public:
    using Action = std::function<void(const TransferItem &)>;
    static constexpr int rowHeight = 65;

    explicit HistoryRowDelegate(Action open, QObject *parent = nullptr);
    static bool offersOpen(const TransferItem &item);

    QList<Button> buttons(const QRect &row, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Action m_open;
};

// The rows of a list of transfers, each painted by the delegate.
RowList *transferCardList(TransferListModel *model, TransferCardDelegate::Action cancel, QWidget *parent = nullptr);
RowList *historyRowList(TransferListModel *model, HistoryRowDelegate::Action open, QWidget *parent = nullptr);

} // namespace quorvel
