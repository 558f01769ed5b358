// The pieces of a share that a browser's download depends on: the range asked for, the name
// the file is saved under, and the QR code of the link.
#include "core/web/byte_range.h"
#include "core/web/qr_code.h"
#include "core/web/share_page.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel::web;

namespace {

TEST(RequestedRange, ReadsOneRangeAndFallsBackToTheWholeFile)
{
    using Answer = std::variant<WholeFile, ByteRange, Unsatisfiable>;
    const struct
    {
        const char *header;
        qint64 size;
        Answer expected;
    } cases[] = {
        {"", 100, WholeFile{}},
        {"bytes=0-9", 100, ByteRange{0, 9}},
        {"bytes=10-", 100, ByteRange{10, 99}},
        {"bytes=90-500", 100, ByteRange{90, 99}}, // a last byte past the end is the end
        {"bytes=-30", 100, ByteRange{70, 99}},
        {"bytes=-300", 100, ByteRange{0, 99}},
        {"bytes=99-99", 100, ByteRange{99, 99}},
        {"bytes=100-", 100, Unsatisfiable{}},
        {"bytes=100-200", 100, Unsatisfiable{}},
        {"bytes=-0", 100, Unsatisfiable{}},
        {"bytes=0-", 0, Unsatisfiable{}},
        {"bytes=9-3", 100, WholeFile{}},           // not a range at all
        {"bytes=0-1,5-6", 100, WholeFile{}},       // several: the whole file, as allowed
        {"items=0-5", 100, WholeFile{}},
        {"bytes=a-5", 100, WholeFile{}},
        {"bytes=99999999999999999999-", 100, WholeFile{}}, // beyond any size: unreadable
    };
    for (const auto &c : cases)
        EXPECT_EQ(requestedRange(c.header, c.size), c.expected) << c.header << " of " << c.size;
}

TEST(AttachmentDisposition, GivesTheUtf8NameAndAPlainFallbackThatCannotBreakTheHeader)
{
    EXPECT_EQ(attachmentDisposition(u"Отчёт 2024.pdf"_s),
              "attachment; filename=\"_____ 2024.pdf\"; filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%202024.pdf");
    // Quotes, backslashes and a line break would end the value or the header.
    EXPECT_EQ(attachmentDisposition(u"a\"b\\c\r\nd'(1).txt"_s),
              "attachment; filename=\"a_b_c__d'(1).txt\"; filename*=UTF-8''a%22b%5Cc%0D%0Ad%27%281%29.txt");
}

TEST(SharePage, ShowsNamesAsTextAndLinksEachFileByItsPlace)
{
    const QByteArray page = sharePageHtml({{u"/home/anna/secret/a.txt"_s, u"<img src=x onerror=alert(1)>.txt"_s, 5},
                                           {u"/home/anna/Фото/b.jpg"_s, u"Фото/b.jpg"_s, 2048}});
    EXPECT_FALSE(page.contains("<img"));
    EXPECT_TRUE(page.contains("&lt;img src=x onerror=alert(1)&gt;.txt"));
    EXPECT_FALSE(page.contains("/home/anna")); // nothing of this disk
    EXPECT_TRUE(page.contains("href=\"f/1/b.jpg\""));
    EXPECT_TRUE(page.contains(QString(u"Фото/b.jpg</span><span class=\"file-size\">2.0 КБ"_s).toUtf8()));
}

TEST(QrCode, DrawsTheFinderPatternsInTheCornersWithAQuietZone)
{
    if (!canMakeQrCodes())
        GTEST_SKIP() << "this build has no QR library";
    const auto code = qrCodeOf("http://10.0.0.5:53380/s/Z28TJ-H7Xu0M1rHEGM4nbQ/");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ((code->width - 21) % 4, 0); // a whole version
    // A finder's ring: dark outer square, light ring, dark 3x3 core, in three corners only.
    const auto finderAt = [&](int left, int top) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (code->isDark(left + x, top + y) != (ring || core))
                    return false;
            }
        }
        return true;
    };
    const int far = code->width - 7;
    EXPECT_TRUE(finderAt(0, 0));
    EXPECT_TRUE(finderAt(far, 0));
    EXPECT_TRUE(finderAt(0, far));
    EXPECT_FALSE(finderAt(far, far));

    const QStringList lines = qrTerminalLines(*code);
    const int size = code->width + 8;
    ASSERT_EQ(lines.size(), (size + 1) / 2);
    for (const QString &line : lines)
        EXPECT_EQ(line.size(), size);
    EXPECT_EQ(lines[0], QString(size, u'█')); // the quiet zone is light
    EXPECT_EQ(lines[1], QString(size, u'█'));
    // The code's first two rows share a line: the finder's dark top edge over its light ring.
    EXPECT_EQ(lines[2].mid(4, 7), u" ▄▄▄▄▄ "_s);
}

} // namespace
