/*
 * Removes or escapes characters that would mislead a reader. Both text functions walk the UTF-16
 * units, join each valid surrogate pair into one code point and put it to the same category test.
 * One drops what the test finds, for display; the other writes it out as an escape, along with
 * control characters, for logs.
 */
#include "core/util/visible_text.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace quorvel {

bool isInvisibleFormatting(char32_t codePoint)
{
    // The Unicode category of format characters holds every bidirectional control, the
    // zero-width space and joiners, the word joiner, the byte-order mark and the tag characters.
    return QChar::category(codePoint) == QChar::Other_Format;
}

QString withoutInvisibleFormatting(const QString &text)
{
    // Names are mostly plain text: look before copying anything.
    const auto needsCleaning = [&text] {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text.at(i).unicode();
            // The lowest format character is U+00AD, the soft hyphen, so plain ASCII text needs no
            // category lookup at all.
            if (unit < 0xAD)
                continue;
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                if (isInvisibleFormatting(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode())))
                    return true;
                ++i;
            } else if (isInvisibleFormatting(unit)) {
                return true;
            }
        }
        return false;
    };
    if (!needsCleaning())
        return text;

    QString cleaned;
    cleaned.reserve(text.size());
    // The conversion joins surrogate pairs, so a tag character above U+FFFF is judged as a whole;
    // an unpaired surrogate comes out as U+FFFD.
    for (const char32_t codePoint : text.toUcs4()) {
        if (!isInvisibleFormatting(codePoint))
            cleaned += QString::fromUcs4(&codePoint, 1);
    }
    return cleaned;
}

QString escapeControlCharacters(const QString &text)
{
    const auto escaped = [](char32_t codePoint) {
        return u"\\u"_s + QString::number(codePoint, 16).rightJustified(4, u'0');
    };
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
            result += isInvisibleFormatting(codePoint) ? escaped(codePoint) : text.mid(i, 2);
            ++i;
        } else if (unit == u'\n') {
            result += u"\\n"_s;
        } else if (unit == u'\r') {
            result += u"\\r"_s;
        } else if (unit == u'\t') {
            result += u"\\t"_s;
        } else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x2028 || unit == 0x2029
                   || isInvisibleFormatting(unit)) {
            // U+2028 and U+2029 have separator categories, not the format one, so the condition
            // has to name them.
            result += escaped(unit);
        } else {
            result += QChar(unit);
        }
    }
    return result;
}

} // namespace quorvel
