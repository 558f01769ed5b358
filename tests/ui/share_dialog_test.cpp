// The window's share: the chosen file downloads at the link shown while the dialog is open and
// each download is told of, its QR code is drawn where the build can, and closing the dialog
// kills the link.
#include "core/web/qr_code.h"
#include "ui/views/share_dialog.h"

#include "support/raw_http.h"
#include "support/wait.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The request line for the file of a share, asked of this host whatever address the link names.
QByteArray requestFor(const QUrl &link, const QByteArray &tail)
{
    return "GET " + link.path().toUtf8() + tail + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
}

TEST(ShareDialog, TheChosenFileDownloadsAtTheLinkShownUntilTheDialogCloses)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"отчёт.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("shared bytes");
    file.close();

    QStringList downloads;
    auto *dialog = new ShareDialog({OutgoingFile{file.fileName(), 12, std::nullopt, std::nullopt}},
                                   [&downloads](const QString &name, qint64 bytes, bool whole, const QString &) {
                                       downloads.append(name + u' ' + QString::number(bytes) + (whole ? u" whole"_s : u""_s));
                                   });
    dialog->show();
    const QUrl link(dialog->link());
    ASSERT_TRUE(link.isValid() && link.port() > 0) << dialog->link().toStdString();
    if (web::canMakeQrCodes()) {
        const auto labels = dialog->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.cbegin(), labels.cend(), [](QLabel *label) { return !label->pixmap().isNull(); }))
            << "the QR code is drawn";
    }

    // For the eye: QUORVEL_SCREENSHOTS names a folder to draw the dialog into.
    if (const QString shots = qEnvironmentVariable("QUORVEL_SCREENSHOTS"); !shots.isEmpty()) {
        dialog->resize(480, dialog->sizeHint().height());
        dialog->grab().save(shots + u"/share-dialog.png"_s);
    }

    const auto port = static_cast<quint16>(link.port());
    const QList<test::RawResponse> page = QCoro::waitFor(test::sendRaw(port, requestFor(link, {})));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page.first().status, 200);
    EXPECT_TRUE(page.first().body.contains("отчёт.txt")) << "the page lists the file";

    // The file itself, by the link its page gives, told of once it ended.
    const QList<test::RawResponse> download = QCoro::waitFor(test::sendRaw(port, requestFor(link, "f/0/x")));
    ASSERT_EQ(download.size(), 1);
    EXPECT_EQ(download.first().status, 200);
    EXPECT_EQ(download.first().body, "shared bytes");
    EXPECT_TRUE(test::waitUntil([&downloads] { return !downloads.isEmpty(); }));
    EXPECT_EQ(downloads, QStringList{u"отчёт.txt 12 whole"_s});

    const QList<test::RawResponse> wrong = QCoro::waitFor(test::sendRaw(port, requestFor(link, "x")));
    ASSERT_EQ(wrong.size(), 1);
    EXPECT_EQ(wrong.first().status, 404);

    dialog->accept();
    const QList<test::RawResponse> after = QCoro::waitFor(
        test::sendRaw(port, requestFor(link, {}), test::RawOptions{.limit = std::chrono::seconds(2)}));
    EXPECT_TRUE(after.isEmpty() || after.first().status == 404) << "the link died with the dialog";
    delete dialog;
}

} // namespace
