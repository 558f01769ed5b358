#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace quorvel::web {

// A QR code's modules, row by row, true for dark.
struct QrCode
{
    int width = 0;
    QList<bool> dark;

    bool isDark(int x, int y) const { return dark[y * width + x]; }
};

// Whether this build can draw QR codes (the Windows build may come without the library).
bool canMakeQrCodes();

// The QR code of text, with medium error correction; nothing when the build cannot make one
// or text is too long for any.
std::optional<QrCode> qrCodeOf(const QByteArray &text);

// The code for a terminal, two module rows to a line in half blocks, with the quiet zone the
// standard asks for around it. Light modules are drawn, dark ones left blank: on the usual dark
// terminal that gives dark modules on a light ground, as a reader wants them.
QStringList qrTerminalLines(const QrCode &code);

} // namespace quorvel::web
