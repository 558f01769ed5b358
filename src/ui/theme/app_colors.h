#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace quorvel {

// The one palette of the window. Colours are ARGB.
namespace AppColors {

inline const QColor background = QColor::fromRgba(0xFF101413);
inline const QColor surface = QColor::fromRgba(0xFF181D1B);
inline const QColor raised = QColor::fromRgba(0xFF202723);
inline const QColor line = QColor::fromRgba(0x10FFFFFF);
inline const QColor lineStrong = QColor::fromRgba(0x16FFFFFF);
inline const QColor text = QColor::fromRgba(0xFFF0F3F0);
inline const QColor textMuted = QColor::fromRgba(0xFF98A29C);
inline const QColor textFaint = QColor::fromRgba(0xFF78837C);
inline const QColor accent = QColor::fromRgba(0xFFB8F4CC);
inline const QColor onAccent = QColor::fromRgba(0xFF183222);
inline const QColor danger = QColor::fromRgba(0xFFF0A3A3);
inline const QColor warning = QColor::fromRgba(0xFFEBC98A);

inline const std::array<QColor, 5> fileTints = {QColor::fromRgba(0xFFACD1B8), QColor::fromRgba(0xFFC3B5E3),
                                                QColor::fromRgba(0xFFB3D0E0), QColor::fromRgba(0xFFE0CBA8),
                                                QColor::fromRgba(0xFFE0B3C4)};

// One of fileTints for a lower-cased extension with its dot (".jpg"), empty for none.
QColor fileTintFor(const QString &extension);

// The colour t of the way from a to b (0..1), every channel alike.
QColor mix(const QColor &a, const QColor &b, double t);

// c with its alpha replaced by opacity (0..1).
QColor withOpacity(QColor c, double opacity);

} // namespace AppColors

} // namespace quorvel
