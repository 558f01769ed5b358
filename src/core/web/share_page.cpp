/*
 * Builds the HTML page and the download header for a share, both returned as UTF-8 bytes. The page
 * is made in one pass over the files, which adds each size to a total and each row to a string,
 * and the two are then set between fixed markup. Text shown on the page is HTML-escaped, while
 * text in links and headers is percent-encoded.
 */
#include "core/web/share_page.h"

#include "core/util/file_names.h"

#include <QFileInfo>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::web {

namespace {

// UTF-8 with every byte but letters, digits and - . _ ~ as %XX: what a URL's path segment and
// RFC 8187's extended header value both take as it is.
QByteArray percentEncoded(const QString &text)
{
    return text.toUtf8().toPercentEncoding({}, {}, '%');
}

} // namespace

QByteArray sharePageHtml(const QList<SharedFile> &files)
{
    qint64 total = 0;
    QString rows;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SharedFile &file = files[i];
        total += file.size;
        // The index identifies the file and only the last part of the shown name follows:
        // "Photos/2024/a.jpg" at index 3 gives f/3/a.jpg. The link is relative, so the page's own
        // address has to end in a slash, as linkPath() does.
        const QString href = u"f/"_s % QString::number(i) % u'/'
                             % QString::fromLatin1(percentEncoded(QFileInfo(file.shown).fileName()));
        rows += u"<li><a class=\"file-row\" href=\""_s % href % u"\" download><span class=\"file-name\">"_s
                % file.shown.toHtmlEscaped() % u"</span><span class=\"file-size\">"_s
                % formatBytes(static_cast<double>(file.size)).toHtmlEscaped() % u"</span></a></li>\n"_s;
    }
    const QString page =
        u"<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"dark\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<title>Quorvel Send</title>\n<link rel=\"stylesheet\" href=\"page.css\">\n</head>\n<body>\n"
        "<main class=\"card\">\n<header>\n<div class=\"logo\" aria-hidden=\"true\">Q</div>\n<div>\n"
        "<h1>Файлы для вас</h1>\n<p class=\"muted\">Нажмите на файл, чтобы скачать его.</p>\n</div>\n</header>\n"
        "<section class=\"panel\">\n<div class=\"panel-head\"><span class=\"muted\">Файлов: "_s
        % QString::number(files.size()) % u" · "_s % formatBytes(static_cast<double>(total))
        % u"</span></div>\n<ul class=\"files links\">\n"_s % rows % u"</ul>\n</section>\n</main>\n</body>\n</html>\n"_s;
    return page.toUtf8();
}

QByteArray attachmentDisposition(const QString &name)
{
    QByteArray fallback;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Each UTF-16 unit outside printable ASCII becomes one underscore, and so do the quote and
        // backslash, which would break the quoted string. Line breaks go the same way, so a name
        // cannot start another header.
        fallback += (u >= 0x20 && u < 0x7F && u != '"' && u != '\\' && u != '%') ? static_cast<char>(u) : '_';
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percentEncoded(name);
}

} // namespace quorvel::web
