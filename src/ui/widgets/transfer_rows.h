#pragma once

#include "core/models/transfer.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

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

// A running or waiting transfer: direction, name, counterpart, progress and speed, and for an
// outgoing one a cancel button when a cancel action is given.
class ActiveTransferCard : public QWidget
{
public:
    using Action = std::function<void(const TransferItem &)>;
    ActiveTransferCard(const TransferItem &item, Action cancel = {}, QWidget *parent = nullptr);
    bool hasCancelButton() const { return m_hasCancel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hasCancel = false;
};

// The progress bar of a card: 5 high with rounded ends, moving without a value while the
// transfer waits for approval.
class TransferProgressBar : public QWidget
{
public:
    explicit TransferProgressBar(std::optional<double> value, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {120, 5}; }
    bool isIndeterminate() const { return !m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<double> m_value;
    QVariantAnimation m_sweep;
};

// A finished transfer: the file, the counterpart, the outcome, an open button for received
// files and the time it ended.
class HistoryRow : public QWidget
{
public:
    using Action = std::function<void(const TransferItem &)>;
    HistoryRow(const TransferItem &item, Action open, QWidget *parent = nullptr);
    bool hasOpenButton() const { return m_hasOpen; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hasOpen = false;
};

} // namespace quorvel
