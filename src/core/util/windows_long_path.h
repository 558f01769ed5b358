#pragma once

#include <QString>

#include <string>

namespace quorvel {

// The path as the Windows file API takes it past MAX_PATH: absolute, with backslashes and the
// "\\?\" prefix ("\\?\UNC\" for a share). A save folder with twelve levels of peer-named
// folders easily passes 260 characters. Windows only.
std::wstring windowsLongPath(const QString &path);

} // namespace quorvel
