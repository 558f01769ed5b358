#include "core/util/ids.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace quorvel {

namespace {

// Bytes of the system's secure source, taken a few thousand at a time: asked for byte by byte,
// each byte cost a call into it, 8 % of the sender's CPU for a folder of small files.
class RandomPool
{
public:
    void take(char *into, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (m_next == m_bytes.size()) {
                QRandomGenerator::system()->fillRange(m_words.data(), m_words.size());
                std::memcpy(m_bytes.data(), m_words.data(), m_bytes.size());
                m_words.fill(0);
                m_next = 0;
            }
            into[i] = static_cast<char>(m_bytes[m_next]);
            m_bytes[m_next++] = 0; // handed out once, and not kept
        }
    }

private:
    std::array<quint32, 1024> m_words{};
    std::array<unsigned char, sizeof(quint32) * 1024> m_bytes{};
    size_t m_next = sizeof(quint32) * 1024;
};

} // namespace

QString generateId(int byteCount)
{
    thread_local RandomPool pool;
    QByteArray bytes(byteCount, Qt::Uninitialized);
    pool.take(bytes.data(), byteCount);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace quorvel
