/*
 * Derives colours by arithmetic: a repeatable tint for an extension, a blend of two colours, and a
 * change of alpha.
 */
#include "ui/theme/app_colors.h"

namespace quorvel::AppColors {

QColor fileTintFor(const QString &extension)
{
    // An empty extension leaves 0, the first tint. For ".z" the hash is 46 * 31 + 122 = 1548, and
    // 1548 % 5 = 3.
    quint32 hash = 0;
    for (const QChar unit : extension)
        hash = (hash * 31 + unit.unicode()) & 0x7FFFFFFF;
    return fileTints[hash % fileTints.size()];
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    const auto between = [t](float from, float to) { return static_cast<float>(from + (to - from) * t); };
    return QColor::fromRgbF(between(a.redF(), b.redF()), between(a.greenF(), b.greenF()), between(a.blueF(), b.blueF()),
                            between(a.alphaF(), b.alphaF()));
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

} // namespace quorvel::AppColors
