#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

namespace quorvel {

// The list of paths a later start hands to the window: one QDataStream string list, read as
// its bytes arrive. The reader follows the list's own lengths as they come, so it knows when
// the frame is whole without decoding it, decodes it once then, and refuses a frame whose
// lengths promise more than maxBytes as soon as they say so.
class HandOffFrame
{
public:
    // What one start of the program hands over is its command line. Linux gives a command line
    // and its environment 2 MiB together at the usual stack limit (a quarter of the stack),
    // Windows 32 767 characters: in UTF-16, with a length before each path, some 4 MiB at the
    // most, and 5000 paths of a thousand characters take 10 MB. A process of the same user that
    // sends more is no start of this program, and the window must not hold it in memory.
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;

    enum class State {
        incomplete, // more bytes are needed
        whole,      // paths() holds the list
        refused,    // too long, or not a list of strings
    };

    static QByteArray of(const QStringList &paths);

    // How many bytes the frame needs next, at least; 0 once it is whole or refused. Reading no
    // more than that leaves whatever follows the frame unread.
    qint64 bytesWanted() const;
    // Bytes beyond the end of the list refuse it: a start sends the list and nothing after it.
    State take(QByteArrayView bytes);
    State state() const { return m_state; }
    const QStringList &paths() const { return m_paths; }

private:
    State scan();
    quint32 numberAt(qint64 offset) const;

    QByteArray m_bytes;
    State m_state = State::incomplete;
    bool m_counted = false;
    quint32 m_stringsLeft = 0;
    qint64 m_nextString = 0; // where the length of the next string starts
    QStringList m_paths;
};

} // namespace quorvel
