#include "ui/theme/app_colors.h"

namespace quorvel::AppColors {

QColor fileTintFor(const QString &extension)
{
    quint32 hash = 0;
    for (const QChar unit : extension)
        hash = (hash * 31 + unit.unicode()) & 0x7FFFFFFF;
    return fileTints[hash % fileTints.size()];
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

} // namespace quorvel::AppColors
