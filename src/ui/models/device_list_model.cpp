/*
 * Feeds a device list view from whole snapshots. setDevices() keeps the newest one in m_latest,
 * apart from m_rows, which the view sees. While not held, the rows follow the snapshot's order;
 * while held, they keep their places, missing devices stay marked as gone and new ones go to the
 * end, until release puts the snapshot in. The choice is kept as a device and matched by
 * isSameEntry(), so it does not depend on a row number.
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
    m_latest.clear();
    m_latest.reserve(devices.size());
    // A flag list shorter than the device list is allowed: a device without a flag counts as not
    // added by address.
    for (qsizetype i = 0; i < devices.size(); ++i)
        m_latest.append(Row{devices[i], byAddress.value(i, false), false});
    // The old choice is kept aside because repaintChoice() can compare the two only once the rows
    // are settled.
    const auto chosenBefore = std::exchange(m_chosen, chosen);
    if (m_held)
        showInPlace();
    else
        showInOrder();
    repaintChoice(chosenBefore);
}

void DeviceListModel::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (!held)
        showInOrder();
}

void DeviceListModel::showInOrder()
{
    const bool sameRows = m_latest.size() == m_rows.size()
                          && std::equal(m_latest.cbegin(), m_latest.cend(), m_rows.cbegin(), [](const Row &a, const Row &b) {
                                 // Only the shown side can be gone, since snapshot rows are built
                                 // with that flag false. One gone row is enough to force the reset
                                 // that drops it.
                                 return looksTheSame(a.device, b.device) && a.byAddress == b.byAddress && !b.gone;
                             });
    if (!sameRows) {
        beginResetModel();
        m_rows = m_latest;
        endResetModel();
        return;
    }
    // The rows look alike, but values that are not shown, such as lastSeen, still have to be taken
    // over; the view needs no signal for them.
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        m_rows[row].device = m_latest[row].device;
}

void DeviceListModel::showInPlace()
{
    QList<bool> placed(m_latest.size(), false);
    for (int row = 0; row < m_rows.size(); ++row) {
        Row &shown = m_rows[row];
        const auto heard = std::find_if(m_latest.cbegin(), m_latest.cend(),
                                        [&](const Row &latest) { return isSameEntry(latest.device, shown.device); });
        // A device missing from the snapshot keeps its last values and becomes gone. Heard again,
        // it takes the fresh row, with the flag false, in its old place.
        Row next = heard == m_latest.cend() ? Row{shown.device, shown.byAddress, true} : *heard;
        if (heard != m_latest.cend())
            placed[heard - m_latest.cbegin()] = true;
        // Worked out before the row is overwritten, as the old values are lost after the move.
        const bool repaint = !looksTheSame(next.device, shown.device) || next.byAddress != shown.byAddress
                             || next.gone != shown.gone;
        shown = std::move(next);
        if (repaint)
            emit dataChanged(index(row), index(row));
    }
    QList<Row> added;
    for (qsizetype i = 0; i < m_latest.size(); ++i) {
        if (!placed[i])
            added.append(m_latest[i]);
    }
    if (added.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    // The last row is inclusive: 2 devices added to 4 rows give first 4 and last 5.
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    m_rows.append(added);
    endInsertRows();
}

void DeviceListModel::repaintChoice(const std::optional<RemoteDevice> &before)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        const bool was = before && isSameEntry(*before, m_rows[row].device);
        // Only a row whose choice flips is signalled; when the choice moves between two listed
        // devices, both rows are.
        if (was != isChosen(row))
            emit dataChanged(index(row), index(row));
    }
}

bool DeviceListModel::isChosen(int row) const
{
    // A gone row does not count as chosen even while m_chosen still names its device.
    return m_chosen && !m_rows.at(row).gone && isSameEntry(*m_chosen, m_rows.at(row).device);
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const RemoteDevice &device = m_rows.at(index.row()).device;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return device.name;
    case Qt::AccessibleTextRole:
        return device.name + u", "_s + device.address + (isByAddress(index.row()) ? u", по адресу"_s : QString())
               + (isChosen(index.row()) ? u", выбрано"_s : QString())
               + (isGone(index.row()) ? u", больше не в сети"_s : QString());
    default:
        return {};
    }
}

} // namespace quorvel
