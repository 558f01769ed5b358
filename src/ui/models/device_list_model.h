#pragma once

#include "core/models/device.h"

#include <QAbstractListModel>

#include <optional>

namespace quorvel {

// The devices heard, in the controller's order, and which one is chosen. A new snapshot that
// lists the same devices (only seen again) changes nothing; a new choice repaints two rows.
class DeviceListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // byAddress: whether the device at the same position was added by address (missing: not).
    void setDevices(const QList<RemoteDevice> &devices, const std::optional<RemoteDevice> &chosen,
                    const QList<bool> &byAddress = {});

    const RemoteDevice &deviceAt(int row) const { return m_devices.at(row); }
    bool isChosen(int row) const;
    bool isByAddress(int row) const { return m_byAddress.value(row, false); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<RemoteDevice> m_devices;
    std::optional<RemoteDevice> m_chosen;
    QList<bool> m_byAddress;
};

} // namespace quorvel
