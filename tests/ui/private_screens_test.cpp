// What the window shows of encrypted transfers and pinned keys: the code, the warning for a key
// in doubt, trusting a device, forgetting a key, and whose transfers are taken without asking.
// The screens run over a controller with its own key and pins, and peers with keys of theirs,
// all on loopback.

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "core/security/device_key.h"
#include "core/security/fingerprint.h"
#include "core/transfer/transfer_service.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "testing/fed_discovery.h"
#include "support/controller_parts.h"
#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "ui/models/device_list_model.h"
#include "ui/screens/home_screen.h"
#include "ui/views/auto_accept_choice.h"
#include "ui/views/forget_key_dialog.h"
#include "ui/views/receive_view.h"
#include "ui/views/settings_view.h"
#include "ui/widgets/choice_button.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/notice_strip.h"
#include "ui/widgets/row_list.h"
#include "ui/widgets/transfer_rows.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Saves a picture of widget when QUORVEL_SHOTS names a folder, for looking at the layout.
void shot(QWidget *widget, const QString &name)
{
    // An unset variable reads as empty, so ordinary runs save nothing. The folder has to exist
    // already, since saving does not create it, and a failed save does not fail the test.
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS");
    if (!folder.isEmpty())
        widget->grab().save(folder + u'/' + name + u".png"_s);
}

// The key's state and the encryption are set independently, so a case can combine them freely: a
// changed key still comes with a code, a downgrade comes without one.
IncomingTransferSession requestWith(PeerKey key, bool encrypted, bool trusted = false)
{
    IncomingTransferSession request;
    request.sessionId = u"s"_s;
    request.peerId = u"anna"_s;
    request.peerName = u"Ноутбук Ани"_s;
    request.files = {FileMeta{u"1"_s, u"отчёт.pdf"_s, 820'000, u"application/pdf"_s, std::nullopt}};
    request.peerKey = key;
    if (encrypted)
        request.encryption = Encryption{u"123 456"_s};
    request.trusted = trusted;
    return request;
}

// The dialog as the user meets it: the security line, the warning, the trust offer, and what a
// stray Enter does.
TEST(PrivateRequestDialog, ShowsTheCodeWarnsOfAKeyInDoubtAndThenEnterDeclines)
{
    struct Case
    {
        const char *name;
        IncomingTransferSession request;
        QString security;
        bool warns;
        bool offersTrust;
        int enterGives;
    };
    // A warning goes together with Rejected, and the trust offer appears only for an encrypted
    // peer that is neither trusted yet nor in doubt. A first contact, for example, shows the code,
    // has the trust box and takes Enter as yes; a changed key shows the same code, but warns, has
    // no box and takes Enter as no.
    const Case cases[] = {
        {"plain peer", requestWith(PeerKey::plain, false), u"Без шифрования"_s, false, false, QDialog::Accepted},
        {"first contact", requestWith(PeerKey::firstContact, true), u"Зашифровано · код 123 456"_s, false, true,
         QDialog::Accepted},
        {"known, not yet trusted", requestWith(PeerKey::known, true), u"Зашифровано · код 123 456"_s, false, true,
         QDialog::Accepted},
        {"known and trusted", requestWith(PeerKey::known, true, true), u"Зашифровано · код 123 456"_s, false, false,
         QDialog::Accepted},
        {"another key", requestWith(PeerKey::changed, true), u"Зашифровано · код 123 456"_s, true, false,
         QDialog::Rejected},
        {"plain where it was encrypted", requestWith(PeerKey::downgrade, false), u"Без шифрования"_s, true, false,
         QDialog::Rejected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With no delay Enter can be pressed as soon as the dialog is exposed. The fixture below
        // uses 150 ms instead, and its tests wait for the accept button.
        IncomingRequestDialog dialog(c.request, std::chrono::milliseconds::zero());
        EXPECT_EQ(dialog.securityText(), c.security);
        // The warning is worked out from the request alone by a static method, so it is checked
        // apart from the dialog that shows it.
        EXPECT_EQ(IncomingRequestDialog::keyWarning(c.request).has_value(), c.warns);
        EXPECT_EQ(dialog.trustBox() != nullptr, c.offersTrust);
        if (const std::optional<KeyWarning> warning = IncomingRequestDialog::keyWarning(c.request)) {
            EXPECT_TRUE(warning->text.contains(u"«Ноутбук Ани»"_s)) << warning->text.toStdString();
        }
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible()) << "Enter answers";
        // Closing only hides this dialog, which lives on the stack, so its result can still be
        // read.
        EXPECT_EQ(dialog.result(), c.enterGives);
    }
}

// An item without encryption may be plain or may still be connecting. The item alone does not tell
// which, so securityNote is also given what the peer announces.
TransferItem cardItem(TransferDirection direction, TransferStatus status, std::optional<Encryption> encryption)
{
    TransferItem item;
    item.direction = direction;
    item.status = status;
    item.meta = FileMeta{u"1"_s, u"a.txt"_s, 100, u"text/plain"_s, std::nullopt};
    item.encryption = std::move(encryption);
    return item;
}

// The card shows the code while the answer is awaited, says so when a transfer is plain, and
// says nothing rather than "plain" while an encrypted connection is still being made.
TEST(PrivateTransferCard, ShowsTheCodeWhileWaitingAndNeverCallsAConnectingTransferPlain)
{
    using transfertext::SecurityNote;
    const Encryption code{u"654 321"_s};
    struct Case
    {
        const char *name;
        TransferItem item;
        bool peerAnnounces;
        SecurityNote shown;
    };
    // The third and fourth cases have equal items and differ only in what the peer announces: true
    // gives an empty note, false gives the open lock. Once a transfer runs, a missing code means
    // plain even for a peer that announces encryption, as in the fifth case. An encrypted transfer
    // that runs keeps its lock but loses the code.
    const Case cases[] = {
        {"sent, waiting, encrypted", cardItem(TransferDirection::outgoing, TransferStatus::awaitingApproval, code), true,
         {Icon::lock, u"Зашифровано · код 654 321"_s}},
        {"sent, running, encrypted", cardItem(TransferDirection::outgoing, TransferStatus::inProgress, code), true,
         {Icon::lock, QString()}},
        {"sent, connecting to an encrypting peer",
         cardItem(TransferDirection::outgoing, TransferStatus::awaitingApproval, std::nullopt), true, {}},
        {"sent, waiting, plain peer", cardItem(TransferDirection::outgoing, TransferStatus::awaitingApproval, std::nullopt),
         false, {Icon::lockOpen, u"Без шифрования"_s}},
        {"sent, running without a code", cardItem(TransferDirection::outgoing, TransferStatus::inProgress, std::nullopt),
         true, {Icon::lockOpen, u"Без шифрования"_s}},
        {"received, waiting, plain", cardItem(TransferDirection::incoming, TransferStatus::awaitingApproval, std::nullopt),
         true, {Icon::lockOpen, u"Без шифрования"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SecurityNote note = transfertext::securityNote(c.item, c.peerAnnounces);
        EXPECT_EQ(note.icon, c.shown.icon);
        EXPECT_EQ(note.text, c.shown.text);
    }
}

// One copy of ours beside the window: its key, its pins, its service.
struct Peer
{
    // Every file name starts with the id, so several peers can share one folder without taking
    // each other's key or pins.
    Peer(const QTemporaryDir &dir, const QString &id, const QString &name)
        : key(DeviceKey::loadOrCreate(dir.filePath(id + u"-key.pem"_s), dir.filePath(id + u"-cert.pem"_s)))
        , pins(dir.filePath(id + u"-pins.json"_s))
        , service(name, id, TransferServiceOptions{.security = {key.tlsConfiguration(), key.fingerprint(), &pins}})
    {
        service.setSaveDirectory(dir.filePath(id + u"-received"_s));
    }

    // The order of these members matters: the service is built from the key and given a pointer to
    // the pins, so both must be constructed before it and destroyed after it.
    DeviceKey key;
    KeyPins pins;
    TransferService service;
};

class PrivateScreens : public testing::Test, protected test::ControllerParts
{
protected:
    void SetUp() override
    {
        // A device name left in the environment by the shell or another test would otherwise reach
        // this window.
        qunsetenv("QUORVEL_DEVICE_NAME");
        m_settings.load();
        m_settings.setSaveDirectory(m_dir.filePath(u"inbox"_s));
        ControllerOptions options;
        options.services = m_services.services();
        // The controller works on the fixture's own pins, so a test can pin a key beforehand and
        // read afterwards what an answer changed.
        options.transfer.security = {m_key.tlsConfiguration(), m_key.fingerprint(), &m_pins};
        options.answerDelay = std::chrono::milliseconds(150);
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, m_alert, options);
        m_controller->init();
        ASSERT_TRUE(m_controller->isReady());
        QFile out(m_dir.filePath(u"отчёт.pdf"_s));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The size has to agree with the one that report() declares. The file is closed, and so
        // fully written, when out goes out of scope at the end of SetUp.
        out.write(QByteArray(820'000, 'x'));
        m_file = out.fileName();
    }

    void TearDown() override
    {
        // The screen refers to the controller, so it goes before the controller shuts down.
        m_screen.reset();
        QCoro::waitFor(m_controller->shutdown());
    }

    // At the window's first size.
    HomeScreen &screen()
    {
        // A second call destroys the earlier screen, and with it any reference a test still holds.
        m_screen = std::make_unique<HomeScreen>(*m_controller, m_settings, DesktopHooks::system());
        m_screen->resize(980, 860);
        m_screen->show();
        QTest::qWait(20);
        return *m_screen;
    }

    // This window as a copy of ours finds it.
    RemoteDevice me() const
    {
        // The last field is the short fingerprint of this window's key, as a peer would have heard
        // it. The plain peer further down is built without one.
        return RemoteDevice{u"me"_s, u"Рабочий ноутбук"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {},
                            QString::fromLatin1(shortFingerprintOf(m_key.fingerprint()))};
    }

    QList<OutgoingFile> report() const { return {OutgoingFile{m_file, 820'000, {}, {}}}; }

    // Null counts as not answerable, so a wait can go on using a QPointer whose dialog has been
    // deleted.
    static bool answerable(const IncomingRequestDialog *dialog)
    {
        return dialog && dialog->acceptButton()->isEnabled();
    }

    // The folder comes from a base class and so exists before this initializer runs. Key and pins
    // stand before the controller because it is given a pointer to the pins and must be destroyed
    // first.
    DeviceKey m_key = DeviceKey::loadOrCreate(m_dir.filePath(u"key.pem"_s), m_dir.filePath(u"cert.pem"_s));
    KeyPins m_pins{m_dir.filePath(u"pins.json"_s)};
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<HomeScreen> m_screen;
    QString m_file;
};

// The code in the dialog is the one the sender shows; ticking "trust" and accepting marks the
// sender's key verified and trusted, and nothing else does.
TEST_F(PrivateScreens, TheRequestShowsTheSendersCodeAndTrustingItMarksItsKey)
{
    HomeScreen &home = screen();
    Peer anna(m_dir, u"anna"_s, u"Ноутбук Ани"_s);
    // This peer only sends, so its service is never started; the test below that sends to a peer
    // has to start one.
    const QString session = anna.service.sendFiles(report(), me());
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() != nullptr; }, 5000));
    QPointer<IncomingRequestDialog> dialog = home.openDialog();
    // The sender learns its code on its own time, so an open dialog here does not mean that the
    // code is already there.
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<TransferItem> items = anna.service.snapshot();
        return !items.isEmpty() && items.first().encryption.has_value();
    }, 5000));
    const QString sendersCode = anna.service.snapshot().first().encryption->code;
    EXPECT_EQ(dialog->securityText(), u"Зашифровано · код "_s + sendersCode);
    ASSERT_NE(dialog->trustBox(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return answerable(dialog); }, 3000));
    shot(&home, u"request-encrypted-code"_s);

    // The box is ticked first, because accepting takes its state along and closes the dialog.
    dialog->trustBox()->click();
    dialog->acceptButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == 1; }, 5000));
    const std::optional<KeyPin> pin = m_pins.pinOf(u"anna"_s);
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->fingerprint, anna.key.fingerprint());
    EXPECT_TRUE(pin->verified);
    EXPECT_TRUE(pin->trusted);

    // Accepted without ticking it: the device stays as it was.
    Peer boris(m_dir, u"boris"_s, u"Борис"_s);
    boris.service.sendFiles(report(), me());
    // If the first dialog is already deleted, the QPointer is null and any open dialog differs
    // from it; if it is still there, the comparison keeps it from being taken for the new one.
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() && home.openDialog() != dialog; }, 5000));
    dialog = home.openDialog();
    ASSERT_TRUE(test::waitUntil([&] { return answerable(dialog); }, 3000));
    dialog->acceptButton()->click();
    // The history keeps the first transfer, so the second one makes two.
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == 2; }, 5000));
    // Accepting still pins the key of a first contact; only the trust is missing.
    ASSERT_TRUE(m_pins.pinOf(u"boris"_s).has_value());
    EXPECT_FALSE(m_pins.pinOf(u"boris"_s)->trusted);
    Q_UNUSED(session);
}

// A request from a known device with another key warns and takes Enter for no.
TEST_F(PrivateScreens, ARequestWithAnotherKeyThanBeforeWarnsAndEnterDeclinesIt)
{
    // These files are named apart from the peer's own anna-key.pem, so the peer below creates a
    // different key under the same id.
    const DeviceKey earlier = DeviceKey::loadOrCreate(m_dir.filePath(u"old-key.pem"_s), m_dir.filePath(u"old-cert.pem"_s));
    ASSERT_TRUE(m_pins.pin(u"anna"_s, earlier.fingerprint()));
    HomeScreen &home = screen();
    Peer anna(m_dir, u"anna"_s, u"Ноутбук Ани"_s);
    anna.service.sendFiles(report(), me());
    ASSERT_TRUE(test::waitUntil([&] { return home.openDialog() != nullptr; }, 5000));
    const QPointer<IncomingRequestDialog> dialog = home.openDialog();
    EXPECT_EQ(dialog->request().peerKey, PeerKey::changed);
    EXPECT_EQ(dialog->trustBox(), nullptr) << "a key in doubt is not offered for trust";
    EXPECT_TRUE(dialog->declineButton()->isDefault());
    EXPECT_FALSE(dialog->acceptButton()->isDefault());
    // Waiting until accepting is possible shows that Enter declines by choice of the default
    // button, and not because the other one is still disabled.
    ASSERT_TRUE(test::waitUntil([&] { return answerable(dialog); }, 3000));
    shot(&home, u"request-key-changed"_s);

    QTest::keyClick(dialog, Qt::Key_Return);
    // The outcome is read on the sender's side, which proves that the refusal travelled back to
    // it.
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<TransferItem> items = anna.service.snapshot();
        return !items.isEmpty() && items.first().status == TransferStatus::declined;
    }, 5000));
    EXPECT_EQ(m_pins.pinOf(u"anna"_s)->fingerprint, earlier.fingerprint()) << "the pinned key stays";
}

// Sending to a device whose key changed is refused; the notice offers to forget the key, the
// dialog explains it, and once forgotten the next send goes through as a first contact. The
// device's row offers the same while a key is pinned for it.
TEST_F(PrivateScreens, ARefusalOffersToForgetTheKeyAndAfterThatTheSendGoesThrough)
{
    const DeviceKey earlier = DeviceKey::loadOrCreate(m_dir.filePath(u"old-key.pem"_s), m_dir.filePath(u"old-cert.pem"_s));
    ASSERT_TRUE(m_pins.pin(u"anna"_s, earlier.fingerprint()));
    Peer anna(m_dir, u"anna"_s, u"Ноутбук Ани"_s);
    const quint16 port = anna.service.start();
    // The queued connection answers from the event loop, after the service has finished emitting
    // the request, rather than from inside its own signal.
    QObject::connect(&anna.service, &TransferService::incomingRequest, &anna.service,
                     [&anna](const IncomingTransferSession &request) { anna.service.respondToIncoming(request.ticket, true); },
                     Qt::QueuedConnection);
    // The fingerprint heard is that of the peer's present key, while the pin holds the earlier
    // one. This mismatch is what makes the first send fail.
    const RemoteDevice annaHeard{u"anna"_s, u"Ноутбук Ани"_s, u"127.0.0.1"_s, port, u"macos"_s, currentTimestamp(),
                                 anna.service.capabilities().tlsFingerprint};
    const RemoteDevice plainPeer{u"plain"_s, u"Телефон"_s, u"127.0.0.2"_s, 53317, u"android"_s, currentTimestamp()};
    m_services.discovery()->feed({annaHeard, plainPeer});
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->devices().size() == 2; }, 5000));
    HomeScreen &home = screen();

    QCoro::waitFor(m_controller->addFiles({m_file}));
    m_controller->sendSelectionTo(annaHeard);
    ASSERT_TRUE(test::waitUntil([&] { return home.notices()->hasAction(); }, 5000)) << home.notices()->message().toStdString();
    EXPECT_TRUE(home.notices()->message().contains(u"ничего не отправлено"_s)) << home.notices()->message().toStdString();
    // An empty list on the receiving side shows that the send was stopped before any request was
    // made.
    EXPECT_TRUE(anna.service.snapshot().isEmpty()) << "nothing reached the device";
    QPushButton *offer = nullptr;
    for (QPushButton *button : home.notices()->findChildren<QPushButton *>()) {
        if (button->text() == u"Забыть ключ…"_s)
            offer = button;
    }
    ASSERT_NE(offer, nullptr);
    QTest::qWait(400); // the strip's entrance, for the picture only
    shot(&home, u"refusal-forget-key"_s);

    // The device list offers it too, for the device with a pinned key only.
    auto *list = home.currentView()->findChild<RowList *>(u"devices"_s);
    ASSERT_NE(list, nullptr);
    auto *model = static_cast<DeviceListModel *>(list->model());
    // Opens the context menu of a device's row the way a right click would and returns it, or null
    // when none appears. Menus left from an earlier call are closed first, so they cannot be taken
    // for the new one.
    const auto menuFor = [&](const QString &id) -> QMenu * {
        for (QMenu *menu : list->findChildren<QMenu *>())
            menu->close();
        QTest::qWait(10);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->deviceAt(row).id != id)
                continue;
            const QPoint at = list->visualRect(model->index(row, 0)).center();
            // The event carries the point twice, in the viewport's coordinates and in the
            // screen's, and goes to the viewport because that is where a scroll area receives its
            // mouse events.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(list->viewport(), &event);
        }
        const QList<QMenu *> menus = list->findChildren<QMenu *>();
        // A closed menu may still be a child of the list, so the last one counts only while it is
        // visible.
        return menus.isEmpty() || !menus.last()->isVisible() ? nullptr : menus.last();
    };
    EXPECT_EQ(menuFor(u"plain"_s), nullptr) << "no key, nothing to forget";
    QMenu *menu = menuFor(u"anna"_s);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), u"Забыть ключ…"_s);
    menu->close();

    offer->click();
    // The click returns with the dialog open, so the test can find it among the window's children
    // and press its keys.
    QPointer<ForgetKeyDialog> dialog = home.window()->findChild<ForgetKeyDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    QTest::qWait(20);
    shot(&home, u"forget-key-dialog"_s);
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(m_pins.pinOf(u"anna"_s).has_value()) << "Enter keeps the key";
    // Waiting for the QPointer to turn null makes sure that the next findChild returns the new
    // dialog and not the one just closed.
    ASSERT_TRUE(test::waitUntil([&] { return !dialog; }, 2000));

    offer->click();
    dialog = home.window()->findChild<ForgetKeyDialog *>();
    ASSERT_NE(dialog, nullptr);
    dialog->forgetButton()->click();
    // Checked without a wait: the pin is gone by the time the click returns. The notice below is
    // given time to change.
    EXPECT_FALSE(m_pins.pinOf(u"anna"_s).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return home.notices()->message().contains(u"забыт"_s); }, 2000));
    EXPECT_EQ(menuFor(u"anna"_s), nullptr) << "nothing left to forget";

    QCoro::waitFor(m_controller->addFiles({m_file}));
    m_controller->sendSelectionTo(annaHeard);
    // Counts only completed transfers, so an entry left by the refused attempt could not pass for
    // success.
    const auto completed = [this] {
        const QList<TransferItem> items = m_controller->history();
        return std::count_if(items.cbegin(), items.cend(),
                             [](const TransferItem &item) { return item.status == TransferStatus::completed; });
    };
    // The lambda after the arrows runs only if the assertion fails, and then lists each transfer's
    // error, with "-" for one without.
    ASSERT_TRUE(test::waitUntil([&] { return completed() == 1; }, 5000)) << [this] {
        std::string shown;
        for (const TransferItem &item : m_controller->history())
            shown += item.error.value_or(u"-"_s).toStdString() + "; ";
        return shown;
    }();
    // A missing pin becomes a default one and fails the comparison, where reading an empty
    // optional would be undefined.
    EXPECT_EQ(m_pins.pinOf(u"anna"_s).value_or(KeyPin{}).fingerprint, anna.key.fingerprint()) << "pinned anew";
}

// The three ways map onto the two stored switches, last, and show alike in both places.
TEST_F(PrivateScreens, TheThreeWaysOfAcceptingAreStoredAndShownInBothViews)
{
    using Mode = AppSettings::AutoAccept;
    SettingsView settings(*m_controller, m_settings, false, DesktopHooks::system());
    // This view is never shown, so its button is pressed with click(), which needs no visible
    // widget; the settings view is shown and takes real mouse clicks.
    ReceiveView receive(*m_controller, m_settings, false);
    settings.resize(980, 860);
    settings.show();
    struct Case
    {
        Mode mode;
        bool everyoneSwitch;
    };
    // Neighbouring cases differ, so each click after the first changes the mode. The sequence
    // enters "everyone" from both other modes and leaves it for both, so the old switch is seen
    // going on and off each way.
    for (const Case c : {Case{Mode::trustedOnly, false}, Case{Mode::everyone, true}, Case{Mode::ask, false},
                         Case{Mode::everyone, true}, Case{Mode::trustedOnly, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        QTest::mouseClick(settings.autoAcceptChoice()->choiceFor(c.mode), Qt::LeftButton);
        EXPECT_EQ(m_settings.autoAcceptMode(), c.mode);
        EXPECT_EQ(m_settings.autoAccept(), c.everyoneSwitch) << "the old switch means every device";
        // A second object loads the same file, so the comparison covers what was written to disk
        // and not just what the first one remembers.
        AppSettings reloaded(m_dir.filePath(u"settings.ini"_s));
        reloaded.load();
        EXPECT_EQ(reloaded.autoAcceptMode(), c.mode) << "it lasts";
        EXPECT_EQ(settings.autoAcceptChoice()->shownMode(), c.mode);
        EXPECT_EQ(receive.autoAcceptChoice()->shownMode(), c.mode);
    }
    // Chosen on the receive view, shown in the settings.
    receive.autoAcceptChoice()->choiceFor(Mode::ask)->click();
    EXPECT_EQ(m_settings.autoAcceptMode(), Mode::ask);
    EXPECT_EQ(settings.autoAcceptChoice()->shownMode(), Mode::ask);
    shot(&settings, u"settings-auto-accept"_s);
}

} // namespace
