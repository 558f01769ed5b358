/*
 * Runs a file share that lasts as long as the dialog. The constructor starts the server, takes the
 * link from the port it got, and builds the panel around whether that link is empty. Each ended
 * download arrives by signal, updates the two counters and their label, and then goes to the
 * caller's callback. The stop button and the time limit both accept the dialog, which leads to
 * done, where the timer and the server are ended before the base class closes it.
 */
#include "ui/views/share_dialog.h"

#include "core/util/file_names.h"
#include "core/web/qr_code.h"
#include "core/web/share_links.h"
#include "core/web/share_server.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// The code as a picture: dark modules on white, with the four-module quiet zone readers need,
// each module a whole number of pixels so that no edge blurs.
QPixmap codePicture(const web::QrCode &code, int side)
{
    constexpr int quiet = 4;
    const int modules = code.width + 2 * quiet;
    // Division rounds down, so the picture is at most the side asked for: a code 25 modules wide
    // makes 33 with its margins, 220 / 33 gives 6, and the picture is 198 pixels. A code with more
    // modules than pixels still gets one pixel each and comes out larger than the side.
    const int scale = std::max(1, side / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width; ++x) {
            if (code.isDark(x, y))
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
        }
    }
    return QPixmap::fromImage(image);
}

QString filesText(const QList<OutgoingFile> &files)
{
    qint64 total = 0;
    for (const OutgoingFile &file : files)
        total += file.size;
    return u"Файлов: %1, %2"_s.arg(files.size()).arg(formatBytes(static_cast<double>(total)));
}

} // namespace

ShareDialog::ShareDialog(const QList<OutgoingFile> &files, Downloaded downloaded, QWidget *parent)
    : CardDialog(u"Поделиться по ссылке"_s, parent)
    , m_server(std::make_unique<web::ShareServer>(web::sharedFiles(files)))
{
    // When no port can be opened the link stays empty, and that emptiness is what the rest of the
    // constructor tests. The port is read back from the server because the link must carry the one
    // really in use.
    if (m_server->listen(web::firstSharePort))
        m_link = web::shareLinks(m_server->port(), m_server->linkPath()).first();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(10);
    QLabel *title = plainLabel(u"Поделиться по ссылке"_s, appFont(18, QFont::Medium), AppColors::text);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *lede = plainLabel(m_link.isEmpty() ? u"Не удалось открыть порт для ссылки."_s
                                               : u"Наведите камеру телефона на код или откройте ссылку в браузере "
                                                 u"на устройстве в этой же сети. Ссылка работает, пока открыто "
                                                 u"это окно, и не шифруется."_s,
                              appFont(12), AppColors::textMuted);
    lede->setAlignment(Qt::AlignCenter);
    lede->setWordWrap(true);
    layout->addWidget(lede);
    if (!m_link.isEmpty()) {
        layout->addWidget(makeCode(), 0, Qt::AlignHCenter);
        QLabel *link = plainLabel(m_link, appFont(11.5), AppColors::text);
        link->setAlignment(Qt::AlignCenter);
        link->setTextInteractionFlags(Qt::TextSelectableByMouse);
        link->setWordWrap(true);
        layout->addWidget(link);
    }
    layout->addWidget(plainLabel(filesText(files), appFont(11), AppColors::textMuted), 0, Qt::AlignHCenter);
    m_downloads = plainLabel(downloadsText(), appFont(11), AppColors::textMuted);
    layout->addWidget(m_downloads, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *copy = new QPushButton(u"Скопировать ссылку"_s);
    copy->setProperty("variant", u"outlined"_s);
    copy->setEnabled(!m_link.isEmpty());
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_link); });
    auto *stop = new QPushButton(u"Остановить"_s);
    stop->setMinimumHeight(44);
    connect(stop, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(copy, 1);
    buttons->addWidget(stop, 1);
    layout->addLayout(buttons);

    // The callback is captured by value because the parameter is gone once the constructor
    // returns. It may be empty, and calling an empty std::function throws, hence the test. The
    // counters change first, so a callback that reads downloadsText sees this download included.
    connect(m_server.get(), &web::ShareServer::downloadEnded, this,
            [this, downloaded](int index, qint64 bytes, bool whole, bool, const QString &peer) {
                noteDownload(whole);
                if (downloaded)
                    downloaded(m_server->files().at(index).shown, bytes, whole, peer);
            });
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &QDialog::accept);
    // The hour runs from construction, not from the moment the dialog is shown.
    m_limit.start(timeLimit);
    // The height is asked for only now, with every widget in the layout; a row added later would
    // not be counted.
    setPanelSize(QSize(420, sizeHint().height()));
    stop->setDefault(true);
}

// Defined here because the header only forward-declares ShareServer, and unique_ptr needs the
// complete type to delete it.
ShareDialog::~ShareDialog() = default;

// The widget comes back without a parent; the layout it is added to hands it to the dialog.
QWidget *ShareDialog::makeCode() const
{
    if (const std::optional<web::QrCode> code = web::qrCodeOf(m_link.toUtf8())) {
        auto *picture = new QLabel;
        picture->setPixmap(codePicture(*code, 220));
        picture->setAccessibleName(u"QR-код ссылки"_s);
        return picture;
    }
    // A build without the QR library (Windows, for now) still gives the link.
    return plainLabel(u"QR-код в этой сборке не рисуется — откройте ссылку вручную."_s, appFont(11),
                      AppColors::textFaint);
}

QString ShareDialog::downloadsText() const
{
    if (m_completed == 0 && m_broken == 0)
        return u"Пока ничего не скачано"_s;
    QString text = u"Скачано файлов: %1"_s.arg(m_completed);
    if (m_broken > 0)
        text += u", прервано: %1"_s.arg(m_broken);
    return text;
}

void ShareDialog::noteDownload(bool whole)
{
    // Both branches are int members, so the conditional names the member itself and the increment
    // lands there, not on a copy.
    ++(whole ? m_completed : m_broken);
    m_downloads->setText(downloadsText());
}

// QDialog sends accept and reject through here, so closing either way ends the share. The server
// ends before the base class reports the dialog finished.
void ShareDialog::done(int result)
{
    m_limit.stop();
    m_server->end();
    CardDialog::done(result);
}

} // namespace quorvel
