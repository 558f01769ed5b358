/*
 * Checks withoutInvisibleFormatting with exact pairs of input and output, then its cost on text
 * that needs no change. The pairs mix formatting characters that reorder or hide text with
 * ordinary scripts and emoji that must come through untouched.
 */
#include "core/util/visible_text.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(WithoutInvisibleFormatting, ShowsANameAsItIsNotAsItPretends)
{
    const QList<std::pair<QString, QString>> cases = {
        {u"Office-PC\u202Egnp.exe"_s, u"Office-PCgnp.exe"_s},        // right-to-left override
        {u"Victim\u200B"_s, u"Victim"_s},                           // zero-width space
        {u"a\u200C\u200D\u2060\uFEFFb"_s, u"ab"_s},                 // joiners, word joiner, BOM
        {u"\u2066x\u2069\u200E\u200F\u061C"_s, u"x"_s},             // isolates and marks
        {u"flag\U000E0067\U000E0062"_s, u"flag"_s},                 // tag characters
        {u"Отчёт 2024 — итог.pdf"_s, u"Отчёт 2024 — итог.pdf"_s},  // nothing to remove
        {u"مرحبا 😀 日本"_s, u"مرحبا 😀 日本"_s},                   // scripts and emoji stay
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(withoutInvisibleFormatting(name), shown) << name.toStdString();
}

TEST(WithoutInvisibleFormatting, LeavesACleanTextUncopied)
{
    const QString clean = QString::fromUtf8("Рабочий ноутбук");
    // Compares addresses, not text: equal pointers mean that both strings still share one buffer.
    // constData() does not detach, so the check itself makes no copy.
    EXPECT_EQ(withoutInvisibleFormatting(clean).constData(), clean.constData());
}

} // namespace
