/*
 * Encodes bytes with libqrencode where the build has it, and draws the result as text. The modules
 * are copied into a QrCode, so drawing needs nothing from the library.
 */
#include "core/web/qr_code.h"

#ifdef QUORVEL_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace quorvel::web {

namespace {

constexpr int quietZone = 4;

} // namespace

bool canMakeQrCodes()
{
#ifdef QUORVEL_HAVE_QRENCODE
    return true;
#else
    return false;
#endif
}

std::optional<QrCode> qrCodeOf(const QByteArray &text)
{
#ifdef QUORVEL_HAVE_QRENCODE
    // Version 0 lets the library pick the smallest code that the text fits.
    QRcode *encoded = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char *>(text.constData()),
                                        0, QR_ECLEVEL_M);
    if (!encoded)
        return std::nullopt;
    QrCode code;
    code.width = encoded->width;
    code.dark.reserve(encoded->width * encoded->width);
    // Only the lowest bit of a module's byte tells dark from light; the others describe its role
    // in the code.
    for (int i = 0; i < encoded->width * encoded->width; ++i)
        code.dark.append((encoded->data[i] & 1) != 0);
    QRcode_free(encoded);
    return code;
#else
    Q_UNUSED(text)
    return std::nullopt;
#endif
}

QStringList qrTerminalLines(const QrCode &code)
{
    const int size = code.width + 2 * quietZone;
    const auto light = [&code](int x, int y) {
        x -= quietZone;
        y -= quietZone;
        return x < 0 || y < 0 || x >= code.width || y >= code.width || !code.isDark(x, y);
    };
    QStringList lines;
    for (int y = 0; y < size; y += 2) {
        QString line;
        for (int x = 0; x < size; ++x) {
            const bool top = light(x, y);
            // A QR code's width is odd, so the last line has a top row only: width 21 makes 29
            // rows with the margins, and thus 15 lines.
            const bool bottom = y + 1 < size && light(x, y + 1);
            line += top && bottom ? u'█' : top ? u'▀' : bottom ? u'▄' : u' ';
        }
        lines.append(line);
    }
    return lines;
}

} // namespace quorvel::web
