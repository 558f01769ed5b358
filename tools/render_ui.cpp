// Renders every shared component of the window to PNG files, to look at them without a
// display, or shows the animated ones live for a CPU measurement:
//
//   render-ui FOLDER           (offscreen; the pictures are what the window would show)
//   render-ui --live SECONDS   (on the platform at hand, e.g. under xvfb-run)
//   render-ui --live-log SECONDS  (the log window, full, with a record every 10 ms)

#include "core/util/timestamp.h"
#include "state/transfer_changes.h"
#include "ui/models/transfer_list_model.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/app_logo.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/file_glyph.h"
#include "ui/widgets/log_dialog.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/promo_banner.h"
#include "ui/widgets/radar.h"
#include "ui/widgets/settings_rows.h"
#include "ui/widgets/transfer_rows.h"

#include <QApplication>
#include <QPainter>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// main sets this before the first render function runs; the pictures' paths are built from it.
QString folder;

// Takes over the widget and deletes it once the picture is written, so it must come from new and
// must not be used afterwards.
void save(QWidget *widget, const QString &name, QSize size)
{
    widget->setAutoFillBackground(true); // the window's background, from the palette
    widget->resize(size);
    widget->show();
    // Lets the layout and the pending events settle at the new size before the grab.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + u".png"_s);
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
    delete widget;
}

QWidget *column(std::initializer_list<QWidget *> children, int spacing = 14)
{
    auto *sheet = new QWidget;
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    // The layout makes each child belong to the sheet, so when save() deletes the sheet they go
    // with it.
    for (QWidget *child : children)
        layout->addWidget(child);
    // Takes up the spare height, so the children stay at the top instead of spreading out.
    layout->addStretch();
    return sheet;
}

TransferItem item(TransferDirection direction, TransferStatus status, const QString &name, qint64 size, qint64 done,
                  double speed)
{
    TransferItem item;
    // Made from the name alone, so the names within one list have to differ.
    item.id = u"s:"_s + name;
    item.sessionId = u"s"_s;
    item.direction = direction;
    item.meta = FileMeta{u"f"_s, name, size, u"application/octet-stream"_s, std::nullopt};
    // The tags in the name show in the picture whether a row draws it as plain text or as markup.
    item.peerName = u"Офис <b>ПК</b>"_s;
    item.status = status;
    item.bytesTransferred = done;
    item.bytesPerSecond = speed;
    item.startedAt = currentTimestamp();
    // The optional fields follow the status: an end time only when the transfer is over, a saved
    // path only for a file that was received whole, an error only for a failure.
    if (!isActive(status))
        item.finishedAt = currentTimestamp();
    if (direction == TransferDirection::incoming && status == TransferStatus::completed)
        item.savedPath = u"/tmp/"_s + name;
    // The extension picks between the two failures shown: .mov was cancelled, anything else lost
    // its connection.
    if (status == TransferStatus::failed)
        item.error = name.endsWith(u".mov"_s) ? u"Отменено"_s : u"Соединение прервано"_s;
    return item;
}

void renderBasics()
{
    auto *glyphs = new QWidget;
    auto *glyphRow = new QHBoxLayout(glyphs);
    // The names cover an extension in capitals, a double extension and no extension at all.
    for (const QString &name : {u"photo.JPG"_s, u"clip.mp4"_s, u"backup.tar.gz"_s, u"report.pdf"_s, u"notes.txt"_s,
                                u"README"_s})
        glyphRow->addWidget(new FileGlyph(name, 41, 45));
    glyphRow->addStretch();

    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    auto *filled = new QPushButton(u"Отправить"_s);
    auto *outlined = new QPushButton(u"Выбрать файлы"_s);
    // The property selects the look; the first button has none set and shows the default one.
    outlined->setProperty("variant", u"outlined"_s);
    auto *text = new QPushButton(u"Копировать"_s);
    text->setProperty("variant", u"text"_s);
    buttonRow->addWidget(filled);
    buttonRow->addWidget(outlined);
    buttonRow->addWidget(text);
    // The value is in the order alpha, red, green, blue: white with an alpha of 5 out of 255,
    // about 2 percent.
    buttonRow->addWidget(new SquareIconButton(Icon::close, u"Отменить"_s, 32, QColor::fromRgba(0x05FFFFFF)));
    buttonRow->addWidget(new SquareIconButton(Icon::openInNew, u"Открыть"_s, 32));
    buttonRow->addWidget(new QuorvelLogoPlate(44));
    buttonRow->addWidget(new OnlineDot(8, AppColors::accent));
    buttonRow->addWidget(new Tag(u"в сети"_s, true));
    buttonRow->addStretch();

    auto *icons = new QWidget;
    auto *iconRow = new QHBoxLayout(icons);
    // Counts through the enum by value, so it depends on the values running without a gap from 0
    // to shield. An icon added after shield would not be drawn until this bound moves.
    for (int i = 0; i <= static_cast<int>(Icon::shield); ++i) {
        auto *button = new SquareIconButton(static_cast<Icon>(i), QString(), 40);
        iconRow->addWidget(button);
    }
    iconRow->addStretch();

    auto *rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    // One switch is on and the other off, so the picture has both states. The handlers are left
    // empty, as nobody operates the switches.
    rowsLayout->addWidget(new SettingSwitchRow(u"Сворачивать в трей"_s, u"Закрытие окна оставляет приложение работать."_s,
                                               true, {}, Icon::download));
    rowsLayout->addWidget(new SettingSwitchRow(u"Принимать без подтверждения"_s, u"Файлы приходят сразу."_s, false, {},
                                               std::nullopt, true));

    auto *panelContent = new QWidget;
    auto *panelLayout = new QVBoxLayout(panelContent);
    // No margins of its own: the padding in the picture is then just what the Panel is given
    // below.
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new PanelLabel(u"Устройства рядом"_s, u"2 в сети"_s));
    panelLayout->addWidget(rows);

    save(column({new ViewHeading(u"ОТПРАВКА"_s, u"Поделиться файлами."_s,
                                 u"Выберите файлы и устройство в той же сети — файлы уйдут напрямую."_s),
                 glyphs, buttons, icons, new Panel(panelContent, QMargins(22, 20, 22, 20)),
                 new EmptyState(u"Пока пусто. Передачи появятся здесь."_s)}),
         u"shared-components"_s, QSize(760, 760));
}

// A list model holding these items, as the window's lists hold the controller's.
TransferListModel *listOf(TransferListModel::Shows shows, QList<TransferItem> items)
{
    // The application owns the model, not the widget showing it, so the model outlives the sheet
    // that save() deletes.
    auto *model = new TransferListModel(shows, qApp);
    QList<TransferItem> shown;
    // Starting from an empty list, the changes describe every item as new, and apply() gets the
    // resulting list together with them.
    const TransferChanges changes = replaceShownTransfers(shown, std::move(items));
    model->apply(shown, changes);
    return model;
}

void renderTransfers()
{
    // Does nothing: the cards need a handler, but only their picture is taken.
    const auto cancel = [](const TransferItem &) {};
    // The cards cover the different states of progress. The second has 2 of 10 MiB at 1 MiB per
    // second, which is 20 percent with 8 seconds to go. The third is at 99.8 percent with a speed
    // of 0, from which no remaining time can be worked out, and has a name too long for one line.
    TransferListModel *cards = listOf(
        TransferListModel::Shows::active,
        {item(TransferDirection::outgoing, TransferStatus::awaitingApproval, u"Отчёт за квартал.pdf"_s, 10'000'000, 0, 0),
         item(TransferDirection::outgoing, TransferStatus::inProgress, u"video.mp4"_s, 10 * 1024 * 1024, 2 * 1024 * 1024,
              1024 * 1024),
         item(TransferDirection::incoming, TransferStatus::inProgress,
              u"очень длинное имя файла, которое не помещается в одну строку.zip"_s, 5'000'000, 4'990'000, 0)});
    save(column({transferCardList(cards, cancel)}, 10), u"active-transfer-cards"_s, QSize(520, 380));

    // Completed in both directions, declined, and failed twice: item() gives movie.mov the
    // cancelled text and scan.pdf the broken connection.
    TransferListModel *history = listOf(
        TransferListModel::Shows::finished,
        {item(TransferDirection::incoming, TransferStatus::completed, u"photo.jpg"_s, 2'400'000, 2'400'000, 0),
         item(TransferDirection::outgoing, TransferStatus::completed, u"notes.txt"_s, 1200, 1200, 0),
         item(TransferDirection::outgoing, TransferStatus::declined, u"archive.7z"_s, 90'000'000, 0, 0),
         item(TransferDirection::incoming, TransferStatus::failed, u"movie.mov"_s, 700'000'000, 1000, 0),
         item(TransferDirection::incoming, TransferStatus::failed, u"scan.pdf"_s, 300'000, 1000, 0)});
    auto *panelContent = new QWidget;
    auto *layout = new QVBoxLayout(panelContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(historyRowList(history, [](const TransferItem &) {}));
    save(column({new Panel(panelContent, QMargins(20, 8, 20, 8))}), u"history-rows"_s, QSize(620, 420));
}

void renderRadars()
{
    auto *wide = new Radar(Icon::wifiTethering, 180, u"Находим друг друга в одной сети"_s, 62);
    // The turn is set by hand because the picture is taken right after showing, before the
    // animation has got anywhere. The two larger radars get different turns and the compact one
    // keeps its initial turn.
    wide->setTurn(0.125);
    auto *receive = new Radar(Icon::download, 240, std::nullopt, 82);
    receive->setTurn(0.25);
    auto *compact = new Radar(Icon::wifiTethering, 84, std::nullopt, 44);
    auto *widePanel = new Panel(wide, QMargins(0, 0, 0, 0));
    save(column({widePanel, new Panel(receive, QMargins()), new Panel(compact, QMargins())}), u"radars"_s,
         QSize(560, 620));
}

void renderLog(QSize size, const QString &name)
{
    // The records are written before the dialog exists, so it opens on a log with content. They
    // cover four levels, and each call writes the five of them again.
    Log app(u"app"_s);
    Log discovery(u"discovery"_s);
    app.info(u"=== Quorvel Send запускается ==="_s);
    discovery.debug(u"Анонс «announce» отправлен через 10.0.0.5"_s);
    discovery.info(u"Найдено устройство «Office» (10.0.0.7:53317, id=3f9c, windows)"_s);
    AppLog::instance().warning(u"report"_s, u"Очередь отчётов переполнена"_s);
    app.error(u"Не удалось запустить приложение"_s, u"Bad state: no free port"_s);
    auto *dialog = new LogDialog;
    // Set before the dialog is shown, since this attribute belongs to how the window is created.
    // An opaque background suits a picture with no desktop behind it.
    dialog->setAttribute(Qt::WA_TranslucentBackground, false);
    dialog->resize(size);
    dialog->show();
    QApplication::processEvents();
    // A second pass takes the events that handling the first ones posted.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + u".png"_s);
    dialog->grab().save(path);
    std::printf("%s\n", qPrintable(path));
    // This function does its own grab and clean-up instead of calling save(), which would also
    // change the background filling.
    delete dialog;
}

void renderPromos()
{
    const std::pair<PromoCreative, QString> creatives[] = {{PromoCreative::aurora, u"aurora"_s},
                                                           {PromoCreative::portal, u"portal"_s},
                                                           {PromoCreative::prism, u"prism"_s},
                                                           {PromoCreative::streams, u"streams"_s}};
    auto *sheet = new QWidget;
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto &[creative, name] : creatives) {
        // The art alone, larger, at a few moments of its clock.
        QImage art(QSize(430, 96) * 2, QImage::Format_ARGB32_Premultiplied);
        art.setDevicePixelRatio(2);
        for (const double t : {0.0, 3.0, 7.5}) {
            // The image is used again for each moment, so the previous picture is cleared first.
            art.fill(Qt::black);
            QPainter painter(&art);
            painter.setRenderHint(QPainter::Antialiasing);
            // The moment is passed in directly, so no clock has to run, and each picture starts
            // from a newly made art object.
            makePromoArt(creative)->paint(painter, QSize(430, 96), t);
            // The painter has to let go of the image before it is saved and filled again.
            painter.end();
            // Numbers are written in their shortest form, so 3.0 gives t3 and 7.5 gives t7.5 in
            // the file name.
            const QString path = QDir(folder).filePath(u"promo-art-"_s + name + u"-t"_s + QString::number(t) + u".png"_s);
            art.save(path);
            std::printf("%s\n", qPrintable(path));
        }
        layout->addWidget(new PromoBanner(creative, false));
    }
    // Four banners with no margins or spacing between them, 97 high each, make 388.
    save(sheet, u"promo-banners"_s, QSize(980, 4 * 97));
    auto *narrow = new PromoBanner(PromoCreative::streams, true);
    save(narrow, u"promo-banner-narrow"_s, QSize(380, 109));
}

} // namespace

// A 980 by 860 window with the wide radar and the banner animating, for SECONDS, on the
// platform given (Xvfb for a CPU measurement).
int live(QApplication &app, int seconds)
{
    // main comes here before its own call for the theme, so this mode applies it itself.
    buildAppTheme(app);
    QWidget window;
    window.resize(980, 860);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    auto *radar = new Radar(Icon::wifiTethering, 180, u"Находим друг друга в одной сети"_s, 62);
    layout->addWidget(new Panel(radar, QMargins(20, 20, 20, 20)));
    layout->addStretch();
    auto *banner = new PromoBanner(PromoCreative::portal, false);
    layout->addWidget(banner);
    window.setAutoFillBackground(true);
    window.show();
    window.activateWindow();
    // The references to local variables stay valid, because exec() below keeps this function
    // running until the timer has fired.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        // Say whether both really moved, so that a low figure is not a still window's.
        std::printf("radar turned to %.3f, banner picture at %.1f s, moving: %s\n", radar->turn(),
                    banner->pictureTime(), radar->isMoving() && banner->isMoving() ? "yes" : "no");
        // Ends the exec() below; without it the window would stay open after the measurement.
        QApplication::quit();
    });
    return QApplication::exec();
}

// The log window with a full log and a record every 10 ms, for SECONDS.
int liveLog(QApplication &app, int seconds)
{
    buildAppTheme(app);
    const Log log(u"discovery"_s);
    // The log is filled before the dialog opens, so the load is measured on a long list from the
    // start. The last part of the address runs from 0 to 249 and then repeats.
    for (int i = 0; i < 3000; ++i)
        log.info(u"Анонс «announce» отправлен через 10.0.0."_s + QString::number(i % 250));
    LogDialog dialog;
    dialog.resize(1000, 720);
    dialog.show();
    QTimer feed;
    int fed = 0;
    // Runs on the same thread as the dialog, so a busy window delays the timer. The count is
    // therefore kept as records are really written: 100 a second is the most to expect.
    QObject::connect(&feed, &QTimer::timeout, &app, [&] { log.debug(u"Запись "_s + QString::number(++fed)); });
    feed.start(10);
    QTimer::singleShot(seconds * 1000, &app, [&] {
        // The dialog's own counter is read while it is still open, so the two figures can be
        // compared.
        std::printf("records fed: %d, shown: %s\n", fed, qPrintable(dialog.counterText()));
        QApplication::quit();
    });
    return QApplication::exec();
}

int main(int argc, char *argv[])
{
    // Both live modes are handled before the offscreen platform is set, so they use the platform
    // of the environment. Each makes its own QApplication, since a process can have only one at a
    // time.
    if (argc == 3 && std::strcmp(argv[1], "--live-log") == 0) {
        QApplication app(argc, argv);
        return liveLog(app, std::atoi(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--live") == 0) {
        QApplication app(argc, argv);
        return live(app, std::atoi(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication has been constructed, because it takes the options meant for Qt
    // out of argc and argv; what is left is the program's own.
    if (argc < 2) {
        std::fprintf(stderr, "usage: render-ui FOLDER | render-ui --live SECONDS\n");
        return 2;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Comes before the first widget is made, so every picture has the theme.
    buildAppTheme(app);
    renderBasics();
    renderTransfers();
    renderRadars();
    // The same window at two widths, under different names so that the second does not overwrite
    // the first.
    renderLog(QSize(900, 420), u"log-window"_s);
    renderLog(QSize(560, 420), u"log-window-narrow"_s);
    renderPromos();
    return 0;
}
