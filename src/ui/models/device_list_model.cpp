/*
 * Keeps the device rows for a list view and tells a visible change of the list from a mere
 * refresh. setDevices() compares the new snapshot with the held one: a difference in the rows
 * resets the model, otherwise the data is swapped and just the rows whose chosen state flipped are
 * announced. data() and isChosen() read that same state, and the chosen device is found by
 * isSameEntry(), not by position.
 */
#include "ui/models/device_list_model.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// What a row shows of a device; lastSeen moves with every beacon and is not shown.
bool looksTheSame(const RemoteDevice &a, const RemoteDevice &b)
{
    return isSameEntry(a, b) && a.name == b.name && a.port == b.port && a.os == b.os;
}

} // namespace

void DeviceListModel::setDevices(const QList<RemoteDevice> &devices, const std::optional<RemoteDevice> &chosen,
                                 const QList<bool> &byAddress)
{
    QList<bool> tags = byAddress;
    // Padding gives one tag per device, so a short or empty list compares equal to an earlier one
    // that spelled out the same falses.
    tags.resize(devices.size(), false);
    const bool sameRows = devices.size() == m_devices.size()
                          && std::equal(devices.cbegin(), devices.cend(), m_devices.cbegin(), looksTheSame)
                          && tags == m_byAddress;
    if (!sameRows) {
        beginResetModel();
        m_devices = devices;
        m_chosen = chosen;
        m_byAddress = std::move(tags);
        endResetModel();
        return;
    }
    // The rows look alike but lastSeen may have moved, so the new values are still stored for
    // deviceAt().
    m_devices = devices;
    const auto chosenBefore = std::exchange(m_chosen, chosen);
    for (int row = 0; row < m_devices.size(); ++row) {
        const bool was = chosenBefore && isSameEntry(*chosenBefore, m_devices[row]);
        if (was != isChosen(row))
            emit dataChanged(index(row), index(row));
    }
}

bool DeviceListModel::isChosen(int row) const
{
    return m_chosen && isSameEntry(*m_chosen, m_devices.at(row));
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_devices.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const RemoteDevice &device = m_devices.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return device.name;
    case Qt::AccessibleTextRole:
        return device.name + u", "_s + device.address + (isByAddress(index.row()) ? u", по адресу"_s : QString())
               + (isChosen(index.row()) ? u", выбрано"_s : QString());
    default:
        return {};
    }
}

} // namespace quorvel
