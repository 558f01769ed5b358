#pragma once

#include <QString>

namespace quorvel {

// 2 * byteCount lowercase hexadecimal digits from the system's secure random source:
// 8 bytes for devices, sessions and reports, 6 for files.
QString generateId(int byteCount = 8);

} // namespace quorvel
