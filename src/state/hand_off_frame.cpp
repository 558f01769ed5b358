/*
 * Turns a list of paths into one QDataStream frame and reads it back from pieces of any size. take
 * appends a piece and lets scan walk the string lengths; a frame found whole is then decoded into
 * the paths. Whole and refused are final: later pieces are ignored and bytesWanted gives 0.
 */
#include "state/hand_off_frame.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace quorvel {

namespace {

// Writer and reader both set this version, so the two ends agree on the layout whichever Qt each
// is built with.
constexpr auto streamVersion = QDataStream::Qt_6_0;
constexpr qint64 numberBytes = 4;
constexpr quint32 nullString = 0xffffffff;

} // namespace

QByteArray HandOffFrame::of(const QStringList &paths)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << paths;
    return frame;
}

quint32 HandOffFrame::numberAt(qint64 offset) const
{
    return qFromBigEndian<quint32>(m_bytes.constData() + offset);
}

qint64 HandOffFrame::bytesWanted() const
{
    if (m_state != State::incomplete)
        return 0;
    if (!m_counted)
        return numberBytes - m_bytes.size();
    const qint64 lengthEnd = m_nextString + numberBytes;
    if (m_bytes.size() < lengthEnd)
        return lengthEnd - m_bytes.size();
    const quint32 length = numberAt(m_nextString);
    // For the one path "ab" the answers are 4 for the count, 4 for the length, then 8 + 4 - 8 = 4
    // for the text. A null string has a length mark but no text.
    return lengthEnd + (length == nullString ? 0 : length) - m_bytes.size();
}

HandOffFrame::State HandOffFrame::take(QByteArrayView bytes)
{
    if (m_state != State::incomplete)
        return m_state;
    m_bytes.append(bytes);
    m_state = scan();
    if (m_state == State::whole) {
        QDataStream in(m_bytes);
        in.setVersion(streamVersion);
        in >> m_paths;
        // The scan checked the lengths alone; the decoder must also succeed and use up every byte,
        // or the paths are dropped.
        if (in.status() != QDataStream::Ok || !in.atEnd()) {
            m_paths.clear();
            m_state = State::refused;
        }
    }
    if (m_state != State::incomplete)
        m_bytes = {};
    return m_state;
}

// Each length is looked at once the bytes before it are here, and never again once its string
// is: the scan as a whole is as long as the frame, however finely the frame is cut.
HandOffFrame::State HandOffFrame::scan()
{
    if (!m_counted) {
        if (m_bytes.size() < numberBytes)
            return State::incomplete;
        m_stringsLeft = numberAt(0);
        m_nextString = numberBytes;
        m_counted = true;
    }
    for (;;) {
        // Every string still to come takes its length at least.
        if (m_nextString + qint64(m_stringsLeft) * numberBytes > maxBytes)
            return State::refused;
        // Bytes after the last string make the frame refused, not whole.
        if (m_stringsLeft == 0)
            return m_bytes.size() == m_nextString ? State::whole : State::refused;
        if (m_bytes.size() < m_nextString + numberBytes)
            return State::incomplete;
        const quint32 length = numberAt(m_nextString);
        const qint64 textBytes = length == nullString ? 0 : length;
        if (textBytes % 2 != 0) // UTF-16
            return State::refused;
        const qint64 end = m_nextString + numberBytes + textBytes;
        // A length that cannot fit beside the strings still to come is refused before its text is
        // waited for. The sums are in 64 bits, so a huge count or length cannot wrap round.
        if (end + qint64(m_stringsLeft - 1) * numberBytes > maxBytes)
            return State::refused;
        if (m_bytes.size() < end)
            return State::incomplete;
        m_nextString = end;
        --m_stringsLeft;
    }
}

} // namespace quorvel
