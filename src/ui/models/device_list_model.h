#pragma once

#include "core/models/device.h"

#include <QAbstractListModel>

#include <optional>

namespace quorvel {

// The devices heard, in the controller's order, and which one is chosen. A new snapshot that
// lists the same devices (only seen again) changes nothing; a new choice repaints two rows.
//
// While the list is held (the pointer is over it, or the keyboard is in it) no row moves: a
// device heard anew goes to the end, one no longer heard stays in its place, dimmed and inert,
// and the controller's order comes back once the hold ends. A click then lands on the device
// that was aimed at.
class DeviceListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // byAddress: whether the device at the same position was added by address (missing: not).
    void setDevices(const QList<RemoteDevice> &devices, const std::optional<RemoteDevice> &chosen,
                    const QList<bool> &byAddress = {});
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    const RemoteDevice &deviceAt(int row) const { return m_rows.at(row).device; }
    bool isChosen(int row) const;
    bool isByAddress(int row) const { return m_rows.at(row).byAddress; }
    // Shown only while the list is held: the device is no longer heard.
    bool isGone(int row) const { return m_rows.at(row).gone; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Row
    {
        RemoteDevice device;
        bool byAddress = false;
        bool gone = false;
    };

    void showInOrder();
    void showInPlace();
    void repaintChoice(const std::optional<RemoteDevice> &before);

    QList<Row> m_rows;
    QList<Row> m_latest; // the controller's list as last given, in its order
    std::optional<RemoteDevice> m_chosen;
    bool m_held = false;
};

} // namespace quorvel
