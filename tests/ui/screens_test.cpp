// The screens over a controller with its real transfer service on loopback and a discovery the
// test feeds.

#include "core/config/app_config.h"
#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/history_store.h"
#include "state/taskbar_alert.h"
#include "testing/fed_discovery.h"
#include "support/controller_parts.h"
#include "support/qt_printers.h"
#include "support/reply_server.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "ui/models/device_list_model.h"
#include "ui/screens/home_screen.h"
#include "ui/views/add_device_dialog.h"
#include "ui/views/history_view.h"
#include "ui/views/network_check_dialog.h"
#include "ui/views/receive_view.h"
#include "ui/views/send_view.h"
#include "ui/views/settings_view.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/nav.h"
#include "ui/widgets/notice_strip.h"
#include "ui/widgets/promo_banner.h"
#include "ui/widgets/row_list.h"
#include "ui/widgets/settings_rows.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Builds a queue entry from strings alone, so the path need not exist on disk. With a folder,
// relativePath becomes the folder's last name plus the file's name: "/A/1" from "/A" gives "A/1".
// Without one it stays empty, which marks a loose file.
OutgoingFile queued(const QString &path, qint64 size, std::optional<QString> folder = std::nullopt)
{
    OutgoingFile file{path, size, folder, std::nullopt};
    if (folder)
        file.relativePath = QFileInfo(*folder).fileName() + u'/' + QFileInfo(path).fileName();
    return file;
}

// The first flag means a device is chosen and the second that files are queued, as the two middle
// cases show. The button is enabled when both hold, and only then does its text carry the device
// name; with "Pixel" but no files the name is left out.
TEST(SendViewParts, TheButtonSaysWhatIsMissing)
{
    EXPECT_EQ(sendButtonState(false, false, {}), std::pair(u"Выберите файлы и устройство"_s, false));
    EXPECT_EQ(sendButtonState(false, true, {}), std::pair(u"Осталось выбрать устройство"_s, false));
    EXPECT_EQ(sendButtonState(true, false, u"Pixel"_s), std::pair(u"Осталось выбрать файлы"_s, false));
    EXPECT_EQ(sendButtonState(true, true, u"Pixel"_s), std::pair(u"Отправить на «Pixel» →"_s, true));
}

TEST(SendViewParts, FolderFilesFormGroupsAtTheirFirstFile)
{
    // The two files of /A are kept apart on purpose, with /b.txt and /B/1 between them. The closed
    // rows come out as a.txt, group A, b.txt, group B: /A/2 joins the group already standing at
    // /A/1 instead of opening a fifth row.
    const QList<OutgoingFile> queue = {queued(u"/a.txt"_s, 10), queued(u"/A/1"_s, 100, u"/A"_s), queued(u"/b.txt"_s, 20),
                                       queued(u"/B/1"_s, 1, u"/B"_s), queued(u"/A/2"_s, 100, u"/A"_s)};
    const QList<QueueRow> closed = buildQueueRows(queue, {});
    ASSERT_EQ(closed.size(), 4);
    EXPECT_EQ(closed[1].kind, QueueRow::Kind::folder);
    EXPECT_EQ(closed[1].folderKey, u"/A"_s);
    EXPECT_EQ(closed[1].folderFiles.size(), 2);
    EXPECT_EQ(closed[2].file.path, u"/b.txt"_s);
    // Opening A keeps its group row and adds its two files, so 4 rows become 6.
    EXPECT_EQ(buildQueueRows(queue, {u"/A"_s}).size(), 6) << "an opened group shows its files under it";
    // The sizes add up as 10 + 100 + 20 + 1 + 100 = 231. Two distinct folders give a folder count
    // at the end; a single folder gives the shorter ending checked next, and loose files alone
    // give none.
    EXPECT_EQ(queueTotalLabel(queue), u"5 файл(ов) · 231 Б · папок: 2"_s);
    EXPECT_EQ(queueTotalLabel({queue[1], queue[4]}), u"2 файл(ов) · 200 Б · из папки"_s);
    EXPECT_EQ(queueTotalLabel({queue[0]}), u"1 файл(ов) · 10 Б"_s);
}

TEST(RequestDialog, SummarisesFilesAndTheirFolders)
{
    IncomingTransferSession request;
    request.peerName = u"Аня"_s;
    // A single file has a summary wording of its own, without count or size, and its list is one
    // row of 68 high.
    request.files = {FileMeta{u"1"_s, u"a.jpg"_s, 3 * 1024 * 1024, u"image/jpeg"_s, std::nullopt}};
    EXPECT_EQ(IncomingRequestDialog::summaryOf(request), u"хочет поделиться с вами файлом"_s);
    EXPECT_EQ(IncomingRequestDialog(request, {}).listHeight(), 68);

    request.files.clear();
    // Two of these paths name no folder: "/x" has nothing before its slash and "nofolder" has no
    // slash. A comes twice but is named once, and C is the third folder and left out, so the note
    // reads "A, B".
    for (const QString &rel : {u"A/1"_s, u"/x"_s, u"nofolder"_s, u"B/2"_s, u"A/3"_s, u"C/4"_s})
        request.files.append(FileMeta{rel, u"f"_s, 10, u"text/plain"_s, rel});
    EXPECT_EQ(IncomingRequestDialog::folderNote(request), u"Папки сохранятся как есть: A, B"_s);
    // Leaves A/1, /x and nofolder, so A is the one folder remaining and the note switches to the
    // singular wording.
    request.files.resize(3);
    EXPECT_EQ(IncomingRequestDialog::folderNote(request), u"Папка «A» сохранится как есть"_s);
    // 3 files plus 17 copies make 20, at 10 bytes each 200 in total. Twenty rows of 68 would need
    // 1360, so the list height stops at 240.
    for (int i = 0; i < 17; ++i)
        request.files.append(request.files.first());
    EXPECT_EQ(IncomingRequestDialog::summaryOf(request), u"хочет отправить вам 20 файл(ов) · 200 Б"_s);
    EXPECT_EQ(IncomingRequestDialog(request, {}).listHeight(), 240);
}

// Declared ahead of its definition further down because the countdown and address tests already
// call it.
void shoot(QWidget *widget, const QString &name);

// Each test gets a ready controller from SetUp and builds a window over it with screen() when it
// needs one. The settings, services and m_dir come from ControllerParts. A test that needs other
// options shuts the controller down first, calls startController() again and only then builds its
// screen, because the screen holds on to the controller it was given.
class ScreensTest : public testing::Test, protected test::ControllerParts
{
protected:
    void SetUp() override
    {
        // A name set in the shell that runs the tests must not reach them, so the variable goes
        // before the settings are loaded.
        qunsetenv("QUORVEL_DEVICE_NAME");
        m_settings.load();
        m_settings.setSaveDirectory(m_dir.filePath(u"inbox"_s));
        startController();
        m_hooks = DesktopHooks::system();
        // The lambda reads m_pickedFolder at the moment of the call, so a test can change the
        // answer after the screen is built. An empty optional plays the user cancelling the
        // dialog.
        m_hooks.pickFolder = [this](QWidget *, const QString &, const QString &) { return m_pickedFolder; };
    }

    // Replaces any earlier controller. The new one is constructed while the old still exists,
    // since the assignment destroys the old one afterwards; callers therefore wait for shutdown()
    // before calling this. A failed assertion here ends this method but not the test body that
    // called it.
    void startController(ControllerOptions options = {})
    {
        // The services are overwritten whatever the caller passed, so a test's options can change
        // delays, timeouts or the history file but not swap out the fed discovery.
        options.services = m_services.services();
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, m_alert, options);
        m_controller->init();
        ASSERT_TRUE(m_controller->isReady());
    }

    // The screen refers to the controller and must go first. The shutdown is a coroutine and is
    // waited for, so its work is over before the members are destroyed.
    void TearDown() override
    {
        m_screen.reset();
        if (m_controller)
            QCoro::waitFor(m_controller->shutdown());
    }

    // Builds a fresh window over the current controller and lets the event loop run briefly so the
    // layout settles. A second call destroys the previous window, so a reference from an earlier
    // call must not be used after it.
    HomeScreen &screen(int width)
    {
        m_screen = std::make_unique<HomeScreen>(*m_controller, m_settings, m_hooks);
        m_screen->resize(width, 860);
        m_screen->show();
        QTest::qWait(20);
        return *m_screen;
    }

    // Creates a real file of the given size under m_dir, with any parent folders it needs, and
    // returns its full path. The check is an EXPECT because a fatal assertion cannot be used in a
    // method that returns a value.
    QString file(const QString &name, qint64 size = 10)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        return path;
    }

    std::unique_ptr<AppController> m_controller;
    DesktopHooks m_hooks;
    std::optional<QString> m_pickedFolder;
    // Declared last so that it is destroyed first, before the controller and hooks it was built
    // with.
    std::unique_ptr<HomeScreen> m_screen;
};

TEST_F(ScreensTest, TheSidebarTakesOverFromAWidthOf850)
{
    HomeScreen &wide = screen(850);
    EXPECT_TRUE(wide.isWide());
    ASSERT_NE(wide.sidebar(), nullptr);
    EXPECT_EQ(wide.sidebar()->statusText(), u"Виден в сети"_s);
    EXPECT_EQ(wide.topBarStatus(), u"В одной сети"_s);

    // One pixel below the limit. The frame is swapped while the window is open: sidebar() turns
    // null and a BottomNav appears in its place.
    wide.resize(849, 860);
    QTest::qWait(20);
    EXPECT_FALSE(wide.isWide());
    EXPECT_EQ(wide.sidebar(), nullptr);
    EXPECT_EQ(wide.topBarStatus(), QString()) << "the compact top bar has only the icon";
    EXPECT_NE(wide.findChild<BottomNav *>(), nullptr);
}

TEST_F(ScreensTest, ANetworkFailureShowsInEveryPlaceUntilDismissed)
{
    HomeScreen &home = screen(1100);
    const QString failure = u"Не удалось открыть порт обнаружения 53318: The bound address is already in use"_s;
    // The failure is injected through the fed discovery, so no real port has to be occupied. It
    // reaches the screen later, hence the wait.
    m_services.discovery()->fail(failure);
    ASSERT_TRUE(test::waitUntil([&] { return !home.warningShown().isEmpty(); }, 3000));
    EXPECT_EQ(home.warningShown(), failure);
    EXPECT_EQ(home.topBarStatus(), u"Нет сети"_s);
    EXPECT_EQ(home.sidebar()->statusText(), u"Нет сети"_s) << "even though the controller is ready";

    // Nothing in the test repairs the discovery: dismissing the warning is by itself enough to
    // bring the normal status back.
    home.findChild<SquareIconButton *>(u"warningClose"_s)->click();
    QTest::qWait(20);
    EXPECT_TRUE(home.warningShown().isEmpty());
    EXPECT_EQ(home.topBarStatus(), u"В одной сети"_s);
}

TEST_F(ScreensTest, ADropOfFilesAndAFolderAddsThemInOneGo)
{
    HomeScreen &home = screen(850);
    auto *panel = home.currentView()->findChild<FilePanel *>();
    ASSERT_NE(panel, nullptr);
    // Three loose files and the Photos folder itself, taken as the parent path of its first
    // picture. A second picture is added before the drop, so the scan has 3 + 2 = 5 files to find.
    const QStringList paths = {file(u"a.txt"_s), file(u"b.txt"_s), file(u"c.txt"_s), QFileInfo(file(u"Photos/1.jpg"_s)).path()};
    file(u"Photos/2.jpg"_s);

    panel->dropPaths(paths);
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->selectedFiles().size() == 5; }, 3000))
        << m_controller->selectedFiles().size();
    QTest::qWait(20);
    EXPECT_EQ(panel->tagText(), u"Выбрано: 5"_s);
    // The ending depends on how many folders are in the queue, not on whether loose files are
    // there too: three loose files and one folder still give it.
    EXPECT_TRUE(panel->totalText().endsWith(u" · из папки"_s));
    EXPECT_EQ(home.notices()->message(), u"Из выбранных папок добавлено файлов: 5"_s) << "one scan, one notice";
    // The strip floats over the content, clear of the sidebar, the banner and the send button.
    const auto *send = dynamic_cast<SendView *>(home.currentView());
    ASSERT_NE(send, nullptr);
    // The other widgets sit deeper in the tree, so their positions are mapped to the window before
    // they are compared with the strip.
    const QRect strip = home.notices()->geometry();
    EXPECT_GE(strip.left(), home.sidebar()->width());
    EXPECT_LE(strip.bottom(), home.findChild<PromoBanner *>()->mapTo(&home, QPoint(0, 0)).y());
    EXPECT_FALSE(strip.intersects(QRect(send->sendButton()->mapTo(&home, QPoint(0, 0)), send->sendButton()->size())));

    // An empty and a blank path must add nothing. There is no change to wait for, so the test
    // gives the event loop a moment and checks that the count is still 5.
    panel->dropPaths({QString(), u"  "_s});
    QTest::qWait(20);
    EXPECT_EQ(m_controller->selectedFiles().size(), 5);

    // The rows are three files and the closed Photos group. Four rows of 68 would take 272, more
    // than the 255 allowed.
    EXPECT_EQ(panel->queueListHeight(), 255) << "four rows of 68 reach the wide panel's limit and scroll";

    // Narrowed while a notice is up: the new frame's bottom bar must not cover it.
    home.notices()->showNotice(u"Принято файлов: 300"_s, false);
    // 720 is below the sidebar's limit of 850, so this resize replaces the frame while the notice
    // is showing. The checks after it want the strip above the bottom bar and on top at its own
    // centre.
    home.resize(720, 860);
    QTest::qWait(50);
    const QRect narrowStrip = home.notices()->geometry();
    const auto *nav = home.findChild<BottomNav *>();
    ASSERT_NE(nav, nullptr);
    EXPECT_LE(narrowStrip.bottom(), nav->mapTo(&home, QPoint(0, 0)).y());
    EXPECT_TRUE(home.notices()->isAncestorOf(home.childAt(narrowStrip.center()))
                || home.childAt(narrowStrip.center()) == home.notices());
}

// Each dialog answers only once it has been shown for the controller's answer delay.
TEST_F(ScreensTest, RequestsAreAskedOneAtATimeEscapeDeclinesAndEnterAccepts)
{
    // Options are taken when a controller is constructed, so the one from SetUp has to be shut
    // down and replaced to get another answer delay.
    QCoro::waitFor(m_controller->shutdown());
    ControllerOptions options;
    options.answerDelay = std::chrono::milliseconds(200);
    startController(options);
    const auto answerable = [](const QDialog *dialog) {
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        // The check for an empty list matters: all_of is true for no buttons at all, which would
        // make a dialog without buttons look answerable.
        return !buttons.isEmpty() && std::all_of(buttons.cbegin(), buttons.cend(), [](QPushButton *b) { return b->isEnabled(); });
    };
    HomeScreen &home = screen(1100);
    TransferService sender(u"Аня"_s, u"anna"_s);
    // Describes the controller under test as the sender sees it: a device on loopback at the port
    // its transfer service listens on.
    const RemoteDevice me{u"me"_s, u"Я"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    sender.sendFiles({OutgoingFile{file(u"one.txt"_s), 10, {}, {}}}, me);
    sender.sendFiles({OutgoingFile{file(u"two.txt"_s), 10, {}, {}}}, me);
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() != nullptr; }, 5000));
    // A QPointer turns null when the dialog is deleted, so it can still be compared and tested
    // after the dialog has been answered.
    QPointer<IncomingRequestDialog> first = home.openDialog();
    QTest::qWait(100);
    EXPECT_EQ(home.openDialog(), first) << "never two at once";

    ASSERT_TRUE(test::waitUntil([&] { return answerable(first); }, 3000));
    QTest::keyClick(first, Qt::Key_Escape);
    // The first pointer may be null by now, and a missing dialog would compare equal to it. Asking
    // for an open dialog as well makes sure a second one is really there.
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() && home.openDialog() != first; }, 3000));
    QPointer<IncomingRequestDialog> second = home.openDialog();
    // Pressed at once, well inside the 200 ms delay, so it must be ignored. The same key is
    // pressed again below, once the buttons are enabled.
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(home.openDialog(), second) << "answered before it could be read";
    ASSERT_TRUE(test::waitUntil([&] { return second && answerable(second); }, 3000));
    QTest::keyClick(second, Qt::Key_Return); // Enter accepts
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == 2; }, 5000));
    // The outcomes are collected and checked without regard to order, since the test does not
    // depend on which transfer reaches the history first.
    QList<TransferStatus> outcomes;
    for (const TransferItem &item : m_controller->history())
        outcomes.append(item.status);
    EXPECT_TRUE(outcomes.contains(TransferStatus::declined));
    EXPECT_TRUE(outcomes.contains(TransferStatus::completed));
    // Escape declined the request for one.txt, so the accepted one is two.txt and its file must be
    // in the save folder.
    EXPECT_TRUE(QFile::exists(m_dir.filePath(u"inbox/two.txt"_s)));
}

// A question left unanswered until the sender was told no goes away by itself, and the next
// one is asked once, in a dialog of its own.
TEST_F(ScreensTest, ARequestLeftUnansweredTooLongTakesItsDialogAway)
{
    QCoro::waitFor(m_controller->shutdown());
    ControllerOptions options;
    options.transfer.server.approvalTimeout = std::chrono::milliseconds(600);
    startController(options);
    HomeScreen &home = screen(1100);
    TransferService sender(u"Аня"_s, u"anna"_s);
    const RemoteDevice me{u"me"_s, u"Я"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    sender.sendFiles({OutgoingFile{file(u"one.txt"_s), 10, {}, {}}}, me);
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() != nullptr; }, 5000));
    sender.sendFiles({OutgoingFile{file(u"two.txt"_s), 10, {}, {}}}, me); // waits behind the first

    // Counts visible dialogs in the whole window rather than asking openDialog(), so one left
    // behind that the screen no longer tracks is still noticed.
    const auto openDialogs = [&home] {
        const QList<QDialog *> dialogs = home.window()->findChildren<QDialog *>();
        return std::count_if(dialogs.cbegin(), dialogs.cend(), [](const QDialog *d) { return d->isVisible(); });
    };
    // Holds addresses, not live dialogs. A later dialog may be allocated where a deleted one
    // stood, so the set can hold fewer entries than dialogs shown; that is why the check below
    // asks for at least one.
    QSet<const IncomingRequestDialog *> shown;
    qsizetype mostAtOnce = 0;
    // The condition also takes the samples: at each poll it notes the open dialog and the highest
    // number seen at once. It ends when no request is pending and no dialog is visible, which
    // nobody's answer brings about here, only the 600 ms timeout.
    ASSERT_TRUE(test::waitUntil([&] {
        if (home.openDialog())
            shown.insert(home.openDialog());
        mostAtOnce = std::max(mostAtOnce, openDialogs());
        return !m_controller->pendingIncoming() && openDialogs() == 0;
    }, 10000)) << shown.size() << " dialogs shown, " << openDialogs() << " open";
    EXPECT_GE(shown.size(), 1);
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_TRUE(test::waitUntil([&] { return m_controller->activeTransfers().isEmpty(); }, 3000));
}

// The dialog says how long the request waits before the server declines it by itself.
TEST_F(ScreensTest, TheRequestDialogCountsDownTheSecondsLeft)
{
    QCoro::waitFor(m_controller->shutdown());
    ControllerOptions options;
    options.transfer.server.approvalTimeout = std::chrono::seconds(3);
    startController(options);
    HomeScreen &home = screen(980);
    TransferService sender(u"Аня"_s, u"anna"_s);
    const RemoteDevice me{u"me"_s, u"Я"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    sender.sendFiles({OutgoingFile{file(u"one.txt"_s), 10, {}, {}}}, me);
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() != nullptr; }, 5000));
    const QPointer<IncomingRequestDialog> dialog = home.openDialog();
    // Some of the three seconds may have passed before the text is read, so both 3 and 2 are
    // accepted.
    const QString first = dialog->countdownText();
    EXPECT_TRUE(first == u"Без ответа отклонится через 3 с"_s || first == u"Без ответа отклонится через 2 с"_s)
        << first.toStdString();
    shoot(dialog, u"request-countdown"_s);
    // Also satisfied when the dialog is already gone, because its last second may pass between two
    // polls.
    EXPECT_TRUE(test::waitUntil([&] { return !dialog || dialog->countdownText() == u"Без ответа отклонится через 1 с"_s; }, 5000));
    // Part of a second counts as a whole one, so 59001 ms reads as 60 s. Time already run out
    // reads as 0, not as a negative number.
    EXPECT_EQ(IncomingRequestDialog::countdownText(std::chrono::milliseconds(59001)), u"Без ответа отклонится через 60 с"_s);
    EXPECT_EQ(IncomingRequestDialog::countdownText(std::chrono::milliseconds(-5)), u"Без ответа отклонится через 0 с"_s);
}

// What a sender types to add this device by address is on the receive view, ready to copy.
TEST_F(ScreensTest, TheReceiveViewShowsThisDevicesAddressToCopy)
{
    HomeScreen &home = screen(980);
    home.selectSection(AppSection::receive);
    auto *receive = dynamic_cast<ReceiveView *>(home.currentView());
    ASSERT_NE(receive, nullptr);
    // Without this an empty address would go unnoticed: both sides of the comparison below could
    // then be just a colon and the port.
    ASSERT_FALSE(m_controller->localAddress().isEmpty());
    const QString address = m_controller->localAddress() + u':' + QString::number(m_controller->httpPort());
    EXPECT_EQ(receive->addressText(), address);
    QPushButton *copy = nullptr;
    for (QPushButton *button : receive->findChildren<QPushButton *>()) {
        if (button->text() == u"Скопировать"_s)
            copy = button;
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    shoot(&home, u"receive-address"_s);
}

TEST_F(ScreensTest, TheRecentListShowsFourAndCountsTheRest)
{
    TransferService receiver(u"Аня"_s, u"anna"_s);
    receiver.setSaveDirectory(m_dir.filePath(u"peer"_s));
    const quint16 port = receiver.start();
    // The receiver accepts whatever arrives. The queued connection answers from the event loop,
    // after the code that emitted the signal has returned.
    QObject::connect(&receiver, &TransferService::incomingRequest, &receiver,
                     [&receiver](const IncomingTransferSession &session) { receiver.respondToIncoming(session.ticket, true); },
                     Qt::QueuedConnection);
    const RemoteDevice anna{u"anna"_s, u"Аня"_s, u"127.0.0.1"_s, port, u"linux"_s, {}};
    // Sends f0 to f5 as six separate transfers. Waiting for the history to reach i + 1 before the
    // next round keeps them from overlapping.
    for (int i = 0; i < 6; ++i) {
        QCoro::waitFor(m_controller->addFiles({file(u"f"_s + QString::number(i))}));
        m_controller->sendSelectionTo(anna);
        ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == i + 1; }, 5000));
    }
    HomeScreen &home = screen(1100);
    auto *view = dynamic_cast<SendView *>(home.currentView());
    ASSERT_NE(view, nullptr);
    // Six transfers less the four rows shown leave the 2 in the text beside them.
    EXPECT_EQ(view->recentRows(), 4);
    EXPECT_EQ(view->moreText(), u"ещё 2"_s);

    // Only sent files: "Полученные" has nothing, and says so instead of keeping the rows.
    home.selectSection(AppSection::history);
    auto *history = dynamic_cast<HistoryView *>(home.currentView());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->shownItems().size(), 6);
    EXPECT_FALSE(history->showsEmptyState());
    history->setFilter(HistoryFilter::received);
    EXPECT_TRUE(history->shownItems().isEmpty());
    EXPECT_TRUE(history->showsEmptyState());
}

TEST_F(ScreensTest, TheHistoryFilterStartsAgainAtAllAfterLeavingTheSection)
{
    HomeScreen &home = screen(1100);
    home.selectSection(AppSection::history);
    auto *history = dynamic_cast<HistoryView *>(home.currentView());
    ASSERT_NE(history, nullptr);
    history->setFilter(HistoryFilter::received);
    EXPECT_TRUE(history->shownItems().isEmpty());
    home.selectSection(AppSection::send);
    home.selectSection(AppSection::history);
    // Asks for the current view again, because the pointer from before may not outlive the change
    // of section.
    EXPECT_EQ(dynamic_cast<HistoryView *>(home.currentView())->filter(), HistoryFilter::all);
}

TEST_F(ScreensTest, AKeptHistoryShowsFromEarlierRunsSaysHowMuchItKeepsAndClears)
{
    // Collects the texts of labels that begin with the shared words of both footnotes. Comparing
    // the whole list then also proves that the view shows one footnote and not both.
    const auto footnotes = [](const QWidget &view) {
        QStringList texts;
        for (const QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text().startsWith(u"В истории"_s))
                texts.append(label->text());
        }
        return texts;
    };
    {
        HomeScreen &home = screen(1100);
        home.selectSection(AppSection::history);
        EXPECT_EQ(footnotes(*home.currentView()), QStringList{u"В истории показаны передачи за текущий запуск."_s});
        // isHidden() tells whether the button itself was hidden, whatever the state of the widgets
        // around it.
        EXPECT_TRUE(home.currentView()->findChild<QPushButton *>(u"clearHistory"_s)->isHidden()) << "nothing to clear";
        m_screen.reset();
        QCoro::waitFor(m_controller->shutdown());
    }
    const QString kept = m_dir.filePath(u"history.json"_s);
    {
        // One row per earlier transfer. Two are received and three are sent, among them a declined
        // and a failed one, so the received filter below must leave 2 of 5.
        struct Earlier
        {
            QString name;
            TransferDirection direction;
            TransferStatus status;
            std::optional<QString> error;
        };
        const Earlier earlier[] = {
            {u"отчёт.pdf"_s, TransferDirection::incoming, TransferStatus::completed, std::nullopt},
            {u"смета.xlsx"_s, TransferDirection::outgoing, TransferStatus::completed, std::nullopt},
            {u"IMG_2041.jpg"_s, TransferDirection::incoming, TransferStatus::completed, std::nullopt},
            {u"архив.zip"_s, TransferDirection::outgoing, TransferStatus::declined, std::nullopt},
            {u"видео.mp4"_s, TransferDirection::outgoing, TransferStatus::failed, u"Отменено"_s},
        };
        // Writes the file the next controller will load. The block ends the store's life before
        // that controller starts.
        HistoryStore store(kept);
        int age = 0;
        for (const Earlier &e : earlier) {
            TransferItem item;
            item.id = u"s:"_s + e.name;
            item.sessionId = u"s"_s;
            item.direction = e.direction;
            item.meta = {e.name, e.name, 180'000, QString(), std::nullopt};
            item.peerName = u"Ноутбук Ани"_s;
            item.status = e.status;
            item.error = e.error;
            item.bytesTransferred = e.status == TransferStatus::completed ? 180'000 : 0;
            if (e.direction == TransferDirection::incoming && e.status == TransferStatus::completed)
                item.savedPath = file(u"inbox/"_s + e.name);
            // Each row is 17 minutes older than the one before: the first started 26 h 17 min ago,
            // the fifth 27 h 25 min ago. That makes отчёт.pdf the newest, which the order check
            // relies on.
            item.startedAt = currentTimestamp() - std::chrono::hours(26) - std::chrono::minutes(17 * ++age);
            item.finishedAt = item.startedAt + std::chrono::seconds(3);
            store.record(item);
        }
    }
    ControllerOptions options;
    options.historyFile = kept;
    startController(options);
    HomeScreen &home = screen(1100);
    home.selectSection(AppSection::history);
    auto *history = dynamic_cast<HistoryView *>(home.currentView());
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->shownItems().size(), 5);
    EXPECT_EQ(history->shownItems().first().meta.name, u"отчёт.pdf"_s) << "newest first";
    history->setFilter(HistoryFilter::received);
    EXPECT_EQ(history->shownItems().size(), 2);
    EXPECT_EQ(footnotes(*history), QStringList{u"В истории хранятся последние 1000 передач, и после перезапуска тоже."_s});

    auto *clear = history->findChild<QPushButton *>(u"clearHistory"_s);
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isHidden());
    clear->click();
    EXPECT_TRUE(history->shownItems().isEmpty());
    EXPECT_TRUE(history->showsEmptyState());
    EXPECT_TRUE(clear->isHidden());
    // A new store reads the file again, which shows that clearing reached the disk and not just
    // the view.
    EXPECT_TRUE(HistoryStore(kept).items().isEmpty());
}

TEST_F(ScreensTest, SettingsSaveTheNameAndRefuseAFolderThatCannotBeWritten)
{
    HomeScreen &home = screen(1100);
    home.selectSection(AppSection::settings);
    auto *settings = dynamic_cast<SettingsView *>(home.currentView());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->findChild<QPushButton *>(u"privacyPolicy"_s)->isHidden()) << "no site, no policy link";

    QLineEdit *name = settings->nameField();
    name->setText(QString(45, u'я'));
    EXPECT_EQ(name->text().size(), 40) << "the field stops at 40";
    name->setText(u"Кухня"_s);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(m_settings.deviceName(), u"Кухня"_s);
    EXPECT_EQ(home.notices()->message(), u"Теперь вас видят как «Кухня»"_s);
    EXPECT_EQ(m_services.discovery()->deviceName(), u"Кухня"_s) << "the next beacons carry it";

    // An empty name means the automatic one. The field stays empty while the notice names what
    // others will actually see.
    name->clear();
    settings->saveName();
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(home.notices()->message(), u"Теперь вас видят как «"_s + AppConfig::deviceName() + u'»');
    EXPECT_EQ(AppConfig::deviceName(), AppConfig::autoDeviceName());

    const QString before = settings->saveFolderShown();
    // The parent of this path is a plain file, so no folder can be created there. This holds
    // whatever rights the user running the test has, unlike a folder made read-only.
    m_pickedFolder = file(u"plain-file"_s) + u"/inside"_s;
    settings->chooseSaveDirectory();
    EXPECT_EQ(home.notices()->message(), u"В эту папку нельзя записывать — оставили прежнюю"_s);
    EXPECT_EQ(settings->saveFolderShown(), before);

    m_pickedFolder.reset();
    // The refusal from above would otherwise still be showing, and the check for an empty message
    // could not tell it from a new one.
    home.notices()->hide();
    settings->chooseSaveDirectory();
    EXPECT_EQ(home.notices()->message(), QString()) << "a cancelled dialog says nothing";
}

TEST_F(ScreensTest, StartingWithTheSystemIsWrittenByItsSwitchAndASwitchTheSystemRefusesGoesBack)
{
    QTemporaryDir config;
    // Sends the autostart entry to a temporary folder, so the switch does not touch the
    // configuration of the user running the tests.
    const test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.filePath(u"autostart/quorvel-send.desktop"_s);
    HomeScreen &home = screen(1100);
    home.selectSection(AppSection::settings);
    auto *row = home.currentView()->findChild<SettingSwitchRow *>(u"startWithSystem"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->toggle()->isChecked());

    row->toggle()->click();
    EXPECT_TRUE(m_settings.startWithSystem());
    EXPECT_TRUE(QFile::exists(entry));
    row->toggle()->click();
    EXPECT_FALSE(m_settings.startWithSystem());
    EXPECT_FALSE(QFile::exists(entry));

    // rmdir removes only an empty folder, which this one is once the entry is gone. Its name is
    // then taken by a file, so the next attempt to write the entry must fail.
    QDir(config.path()).rmdir(u"autostart"_s);
    QFile blocker(config.filePath(u"autostart"_s)); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    row->toggle()->click();
    EXPECT_FALSE(row->toggle()->isChecked()) << "the switch shows what the system has";
    EXPECT_FALSE(m_settings.startWithSystem());
    EXPECT_EQ(home.notices()->message(), u"Не удалось включить запуск вместе с системой — подробности в журнале"_s);
}

// Saves a picture of widget when QUORVEL_SHOTS names a folder, for looking at the layout.
void shoot(QWidget *widget, const QString &name)
{
    // Unset in an ordinary run, so nothing is written. The folder must already exist: saving a
    // pixmap does not create it, and the result is not checked.
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS");
    if (!folder.isEmpty())
        widget->grab().save(folder + u'/' + name + u".png"_s);
}

TEST_F(ScreensTest, ADeviceAddedByAddressIsListedWithItsTagAndCanBeForgotten)
{
    // A receive server's information answer: a peer discovery cannot hear.
    test::ReplyServer peer("HTTP/1.1 200 OK\r\n\r\n{\"id\":\"far-1\",\"name\":\"Дача\",\"version\":\"1\",\"os\":\"windows\"}",
                           true);
    ASSERT_TRUE(peer.isListening());
    // Listens on a port the system picks, notes its number and closes it as the lambda returns.
    // That leaves an address on this machine where a connection is refused.
    const QString refusing = [] {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        return u"127.0.0.1:"_s + QString::number(closed.serverPort());
    }();
    // One width on each side of 850, so the same steps run with the sidebar and with the bottom
    // bar. The controller is shared by both rounds, so each must leave it without devices.
    for (const int width : {980, 720}) {
        SCOPED_TRACE(width);
        HomeScreen &home = screen(width);
        home.selectSection(AppSection::send);
        auto *send = dynamic_cast<SendView *>(home.currentView());
        ASSERT_NE(send, nullptr);
        auto *button = send->findChild<QPushButton *>(u"addByAddress"_s);
        ASSERT_NE(button, nullptr);
        button->click();
        auto *dialog = home.window()->findChild<AddDeviceDialog *>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());

        // Nothing listens on that port: the dialog stays and says so.
        dialog->addressField()->setText(refusing);
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([dialog] { return dialog->statusText().contains(u"отказал"_s); }, 5000))
            << dialog->statusText().toStdString();
        EXPECT_TRUE(dialog->isVisible());
        shoot(dialog, u"add-device-refused-"_s + QString::number(width));

        // The dialog may be deleted once the device is added, so from here on it is watched
        // through a QPointer and either being gone or being hidden counts as closed.
        const QPointer<AddDeviceDialog> open(dialog);
        dialog->addressField()->setText(u"127.0.0.1:"_s + QString::number(peer.serverPort()));
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&open] { return !open || !open->isVisible(); }, 5000));
        ASSERT_TRUE(test::waitUntil([this] { return m_controller->selectedDevice().has_value(); }, 2000));
        EXPECT_EQ(m_controller->selectedDevice()->name, u"Дача"_s);
        EXPECT_TRUE(m_controller->isAddedByAddress(*m_controller->selectedDevice()));
        QTest::qWait(20);
        shoot(&home, u"send-by-address-"_s + QString::number(width));

        home.selectSection(AppSection::settings);
        auto *settings = dynamic_cast<SettingsView *>(home.currentView());
        ASSERT_NE(settings, nullptr);
        NetworkCheckDialog *check = settings->openNetworkCheck();
        check->addressField()->setText(refusing);
        QCoro::waitFor(check->checkAddress());
        // contains() wants a whole line to match, while filter() finds lines holding the text
        // anywhere. A size of 1 means the address was reported once.
        const QStringList lines = check->shownLines();
        EXPECT_TRUE(lines.contains(u"Порт приёма: "_s + QString::number(m_controller->httpPort()))) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.filter(u"Проверка адреса: "_s + refusing).size() == 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.filter(u"по адресу: 127.0.0.1:"_s).size() == 1) << lines.join(u'\n').toStdString();
        check->resize(std::min(560, width - 40), 620);
        QTest::qWait(20);
        shoot(check, u"network-check-"_s + QString::number(width));
        check->close();

        // Forgetting must clear both the list and the remembered addresses, and it gives the next
        // width a clean start.
        m_controller->forgetDevice(m_controller->devices().constFirst());
        EXPECT_TRUE(m_controller->devices().isEmpty());
        EXPECT_TRUE(m_settings.rememberedAddresses().isEmpty());
    }
}

// A device as discovery would report it, with the current time. The id is also the last part of
// the address, so it has to be a number that fits there; different ids give different addresses.
RemoteDevice heardDevice(const QString &id, const QString &name)
{
    return RemoteDevice{id, name, u"10.231.0."_s + id, 53317, u"windows"_s, currentTimestamp()};
}

// Reads the row at a fixed point of the viewport, whichever device is there now. Returns an empty
// name where there is no row. The cast relies on the list using a DeviceListModel directly.
QString nameUnder(const RowList *list, QPoint point)
{
    const QModelIndex index = list->indexAt(point);
    return index.isValid() ? static_cast<const DeviceListModel *>(list->model())->deviceAt(index.row()).name : QString();
}

TEST_F(ScreensTest, RowsStayUnderThePointerAndAClickChoosesTheDeviceAimedAt)
{
    HomeScreen &home = screen(980);
    home.selectSection(AppSection::send);
    auto *list = home.currentView()->findChild<RowList *>(u"devices"_s);
    ASSERT_NE(list, nullptr);
    auto *model = static_cast<DeviceListModel *>(list->model());
    auto *send = dynamic_cast<SendView *>(home.currentView());
    // The send button names the chosen device only when files are queued too, and its text is
    // checked further down.
    m_controller->addFiles({file(u"a.txt"_s)});
    test::FedDiscovery *discovery = m_services.discovery();
    ASSERT_NE(discovery, nullptr);
    discovery->feed({heardDevice(u"2"_s, u"Бухгалтерия"_s), heardDevice(u"3"_s, u"Рабочий ПК"_s)});
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 2; }, 5000));

    // The point is computed once and reused after the rows change, as a hand resting on the mouse
    // would be.
    const QPoint aim = list->visualRect(model->index(1, 0)).center();
    QTest::mouseMove(list->viewport(), aim);
    ASSERT_TRUE(list->isHeld());
    // A device that sorts first and one that goes away: neither moves the row aimed at.
    discovery->feed({heardDevice(u"1"_s, u"winrx131"_s), heardDevice(u"3"_s, u"Рабочий ПК"_s)});
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 3; }, 5000));
    EXPECT_EQ(nameUnder(list, aim), u"Рабочий ПК"_s);
    EXPECT_TRUE(model->isGone(0)) << "the device no longer heard keeps its place";
    EXPECT_EQ(model->deviceAt(2).name, u"winrx131"_s) << "the new device waits at the end";
    // Row 0 still shows the device that went away. Clicking it must change nothing, so there is
    // only a short pause to wait for, not a condition.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(0, 0)).center());
    QTest::qWait(20);
    EXPECT_FALSE(m_controller->selectedDevice().has_value()) << "a device no longer heard cannot be chosen";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, aim);
    ASSERT_TRUE(test::waitUntil([this] { return m_controller->selectedDevice().has_value(); }, 5000));
    EXPECT_EQ(m_controller->selectedDevice()->name, u"Рабочий ПК"_s);
    EXPECT_EQ(send->sendButton()->text(), u"Отправить на «Рабочий ПК» →"_s);
    shoot(&home, u"devices-held-under-pointer"_s);

    // Away from the list the controller's order comes back.
    QTest::mouseMove(home.window(), QPoint(2, 2));
    ASSERT_FALSE(list->isHeld());
    // The hold is over, so the device that went away drops out and the three rows become two, in
    // the controller's order.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->deviceAt(0).name, u"winrx131"_s);

    // What the press landed on is chosen, even when the rows change before the release.
    const QPoint first = list->visualRect(model->index(0, 0)).center();
    QTest::mouseMove(list->viewport(), first);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, first);
    // Releases the hold directly, since moving the pointer would disturb the press. The feed then
    // puts Архив in the first row, under a button pressed on winrx131.
    model->setHeld(false);
    discovery->feed({heardDevice(u"0"_s, u"Архив"_s), heardDevice(u"1"_s, u"winrx131"_s), heardDevice(u"3"_s, u"Рабочий ПК"_s)});
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 3; }, 5000));
    // Confirms the rows really moved; otherwise choosing winrx131 would prove nothing.
    ASSERT_EQ(nameUnder(list, first), u"Архив"_s);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, first);
    // Рабочий ПК is still selected from before, so waiting for any selection would end at once.
    // The wait is for a different name, and the last check says which.
    EXPECT_TRUE(test::waitUntil([this] { return m_controller->selectedDevice()->name != u"Рабочий ПК"_s; }, 2000));
    EXPECT_EQ(m_controller->selectedDevice().value_or(RemoteDevice{}).name, u"winrx131"_s);
}

} // namespace
