#pragma once

#include "ui/models/device_list_model.h"
#include "ui/models/queue_model.h"
#include "ui/widgets/row_list.h"

#include <functional>

namespace quorvel {

class AppController;

// A queued file (nested inside an opened folder or not) or a folder group, 68 high: a remove
// button (Delete) on each, and a folder row opens and closes on a click, Enter or Space.
class QueueRowDelegate : public RowDelegate
{
public:
    static constexpr int rowHeight = 68;

    QueueRowDelegate(AppController &controller, QueueModel &model, QObject *parent = nullptr);

    QList<Button> buttons(const QRect &row, const QModelIndex &index) const override;
    bool hasAction(const QModelIndex &index) const override;
    void activate(const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    AppController &m_controller;
    QueueModel &m_model;
};

// A device heard on the network, 62 high and 8 apart: chosen by a click, Enter or Space. One
// added by address carries a tag saying so and a button (Delete) that forgets it. Each says
// whether transfers to it are encrypted; the context menu of one whose key is pinned offers to
// forget that key.
class DeviceRowDelegate : public RowDelegate
{
public:
    static constexpr int cardHeight = 62;
    static constexpr int gap = 8;

    explicit DeviceRowDelegate(AppController &controller, QObject *parent = nullptr);

    QList<Button> buttons(const QRect &row, const QModelIndex &index) const override;

    bool hasAction(const QModelIndex &index) const override;
    void activate(const QModelIndex &index) const override;
    std::function<void()> actionFor(const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    AppController &m_controller;
};

// What a device row says of the device's transfers: "с шифрованием" for a device that
// announces it, "без шифрования" for one that does not.
QString deviceSecurityText(const RemoteDevice &device);

RowList *queueList(AppController &controller, QueueModel *model, QWidget *parent = nullptr);
RowList *deviceList(AppController &controller, DeviceListModel *model, QWidget *parent = nullptr);

} // namespace quorvel
