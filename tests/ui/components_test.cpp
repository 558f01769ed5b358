/*
 * Pins down what the smaller parts of the interface produce: tints and icons for file names,
 * transfer texts, Russian texts for Qt's own widgets, and the look and keyboard behaviour of
 * controls. The text and colour tests call functions on plain values; the others build widgets,
 * send them input and compare their state or pictures of them. Several focus and request tests
 * share a window that the ThemedControls fixture fills and activates under the application's
 * theme. Controls report focus only in an active window, so activation comes before the first
 * focus check.
 */
#include "ui/qt_russian.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/nav.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_style.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/file_glyph.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/settings_rows.h"
#include "ui/widgets/transfer_rows.h"

#include "support/qt_printers.h"
#include "support/wait.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(FileTint, FollowsTheHashOfTheLowerCasedExtension)
{
    // The colours are written out, so a change of the hash or of the palette shows up here.
    // Different extensions may share a tint, as no extension and .pdf do.
    const std::pair<QString, QRgb> cases[] = {{u""_s, 0xFFACD1B8}, {u".jpg"_s, 0xFFB3D0E0}, {u".png"_s, 0xFFC3B5E3},
                                              {u".mp4"_s, 0xFFE0B3C4}, {u".pdf"_s, 0xFFACD1B8}, {u".txt"_s, 0xFFE0CBA8}};
    for (const auto &[extension, tint] : cases)
        EXPECT_EQ(AppColors::fileTintFor(extension).rgba(), tint) << extension.toStdString();
}

TEST(FileIcon, ComesFromTheLastExtensionIgnoringCase)
{
    // Only the last extension counts, so backup.tar.gz goes by .gz. A dot that starts the name, as
    // in .png, makes no extension, and neither does one in a folder's name, as in dir.jpg/notes.
    const std::pair<QString, Icon> cases[] = {{u"PHOTO.JPG"_s, Icon::picture},  {u"clip.webm"_s, Icon::film},
                                              {u"backup.tar.gz"_s, Icon::zippedFolder}, {u"app.apk"_s, Icon::zippedFolder},
                                              {u"scan.PDF"_s, Icon::pdfDocument},   {u"README"_s, Icon::document},
                                              {u".png"_s, Icon::document},          {u"dir.jpg/notes"_s, Icon::document}};
    for (const auto &[name, icon] : cases)
        EXPECT_EQ(iconForFileName(name), icon) << name.toStdString();
    // The folder is dropped, the dot kept and the case lowered.
    EXPECT_EQ(lowerExtensionOf(u"photos/Trip.JPEG"_s), u".jpeg"_s);
}

TransferItem transfer(TransferDirection direction, TransferStatus status)
{
    // The name and the peer carry HTML tags, so the expected texts also show that the text
    // functions pass them on as they stand. Progress, speed, error and finish time are left for
    // each test to set.
    TransferItem item;
    item.id = u"s:f"_s;
    item.sessionId = u"s"_s;
    item.direction = direction;
    item.status = status;
    item.meta = FileMeta{u"f"_s, u"<img src=x>.txt"_s, 10 * 1024 * 1024, u"text/plain"_s, std::nullopt};
    item.peerName = u"<b>Peer</b>"_s;
    return item;
}

TEST(TransferTexts, ShowProgressSpeedAndPercent)
{
    TransferItem item = transfer(TransferDirection::outgoing, TransferStatus::inProgress);
    // Units are steps of 1024: 2 * 1024 * 1024 bytes read as 2.0 МБ, and 2 of 10 make 20%.
    item.bytesTransferred = 2 * 1024 * 1024;
    item.bytesPerSecond = 1024 * 1024;
    EXPECT_EQ(transfertext::statusLine(item), u"2.0 МБ из 10.0 МБ · 1.0 МБ/с"_s);
    EXPECT_EQ(transfertext::percent(item), u"20%"_s);
    EXPECT_EQ(transfertext::counterpart(item), u"На «<b>Peer</b>»"_s);
    // A speed of 0 is left out together with its dot, not shown as 0.
    item.bytesPerSecond = 0;
    EXPECT_EQ(transfertext::statusLine(item), u"2.0 МБ из 10.0 МБ"_s);
    item.bytesTransferred = item.meta.size / 8; // 12.5 % rounds away from zero
    EXPECT_EQ(transfertext::percent(item), u"13%"_s);

    // The bytes are still set from above, so the missing percent has to come from the status
    // alone.
    item.status = TransferStatus::awaitingApproval;
    EXPECT_EQ(transfertext::statusLine(item), u"Ожидание подтверждения"_s);
    EXPECT_EQ(transfertext::percent(item), QString());
    EXPECT_EQ(transfertext::counterpart(item), u"Ждём ответа «<b>Peer</b>»"_s);
}

TEST(TransferTexts, LabelEveryOutcome)
{
    struct Case
    {
        TransferDirection direction;
        TransferStatus status;
        std::optional<QString> error;
        QString label;
        QRgb color;
    };
    // The direction chooses the label of a completed transfer. A failure shows its own text when
    // that is "Отменено", while "Диск заполнен" becomes the general "Ошибка"; a transfer still
    // running has no label.
    const Case cases[] = {
        {TransferDirection::incoming, TransferStatus::completed, {}, u"Получено"_s, 0xFFA7C7B3},
        {TransferDirection::outgoing, TransferStatus::completed, {}, u"Отправлено"_s, 0xFFA7C7B3},
        {TransferDirection::outgoing, TransferStatus::declined, {}, u"Отклонено"_s, AppColors::textMuted.rgba()},
        {TransferDirection::outgoing, TransferStatus::failed, u"Отменено"_s, u"Отменено"_s, AppColors::danger.rgba()},
        {TransferDirection::incoming, TransferStatus::failed, u"Диск заполнен"_s, u"Ошибка"_s, AppColors::danger.rgba()},
        {TransferDirection::incoming, TransferStatus::inProgress, {}, QString(), AppColors::textMuted.rgba()},
    };
    for (const Case &c : cases) {
        TransferItem item = transfer(c.direction, c.status);
        item.error = c.error;
        const transfertext::StatusLabel label = transfertext::statusLabel(item);
        EXPECT_EQ(label.text, c.label);
        EXPECT_EQ(label.color.rgba(), c.color) << c.label.toStdString();
    }

    TransferItem item = transfer(TransferDirection::incoming, TransferStatus::completed);
    EXPECT_EQ(transfertext::historySubline(item), u"от «<b>Peer</b>» · 10.0 МБ"_s);
    EXPECT_EQ(transfertext::finishTime(item), std::nullopt);
    item.finishedAt = std::chrono::sys_days{std::chrono::year(2026) / 12 / 14} + std::chrono::hours(9)
                      + std::chrono::minutes(5);
    // Taking off the local offset turns 09:05 UTC into the moment when the local clock shows
    // 09:05, so the expected text does not depend on the time zone. At UTC+3 the moment becomes
    // 06:05 UTC.
    item.finishedAt = *item.finishedAt - std::chrono::seconds(toLocalDateTime(*item.finishedAt).offsetFromUtc());
    EXPECT_EQ(transfertext::finishTime(item), u"09:05"_s);
}

TEST(QtRussian, PickersAndTextFieldsSpeakRussian)
{
    ASSERT_TRUE(loadQtRussian(*qApp));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Отмена"_s);
    // translate() gives back the source text when it finds no translation. A different text is
    // therefore enough to show that one was loaded, without fixing the wording of Qt's own
    // translation.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), u"Look in:"_s);
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), u"&Undo"_s);
}

TEST(Buttons, AnOutlinedButtonLinesUpWithAFilledOne)
{
    QWidget box;
    box.setStyleSheet(appStyleSheet());
    auto *layout = new QHBoxLayout(&box);
    auto *filled = new QPushButton(u"Принять"_s);
    // Only the filled button is given a minimum height; the outlined one has to reach 44 through
    // its styling.
    filled->setMinimumHeight(44);
    auto *outlined = new QPushButton(u"Отклонить"_s);
    outlined->setProperty("variant", u"outlined"_s);
    layout->addWidget(outlined);
    layout->addWidget(filled);
    box.show();
    EXPECT_EQ(outlined->sizeHint().height(), 44);
    EXPECT_EQ(outlined->height(), filled->height());
}

TEST(SectionButtons, ShowFocusOnlyWhenReachedByTheKeyboard)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *send = new SectionButton(appSections().first(), SectionButton::Shape::sidebar);
    auto *other = new QPushButton(u"x"_s);
    layout->addWidget(send);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    // Without an active window hasFocus() would be false whatever setFocus() did.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    send->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(send->hasFocus());
    EXPECT_FALSE(send->showsFocus()) << "focus given at start or by a click shows no ring";
    // The focus has to go elsewhere first: setFocus() on a widget that already holds it sends no
    // focus event, and the Tab reason would go unnoticed.
    other->setFocus(Qt::OtherFocusReason);
    send->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(send->showsFocus());
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(send->showsFocus());
}

// A control as drawn now, once the events waiting have been handled.
QImage lookOf(QWidget *widget)
{
    QApplication::processEvents();
    return widget->grab().toImage();
}

// The controls of the window in one row, under the window's own theme, active.
class ThemedControls : public testing::Test
{
protected:
    void SetUp() override
    {
        // Works on the whole application and not just on this window, which is why TearDown takes
        // the style sheet off again.
        buildAppTheme(*qApp);
        auto *layout = new QHBoxLayout(&m_window);
        m_filled = new QPushButton(u"Отправить"_s);
        m_outlined = new QPushButton(u"Выбрать файлы"_s);
        m_outlined->setProperty("variant", u"outlined"_s);
        m_square = new SquareIconButton(Icon::close, u"Скрыть"_s, 40);
        m_toggle = new ToggleSwitch(false);
        // The order of adding is also the order of Tab: filled, outlined, square, toggle. The
        // focus tests walk the row by it.
        for (QWidget *control : controls())
            layout->addWidget(control);
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    void TearDown() override { qApp->setStyleSheet(QString()); }

    QList<QWidget *> controls() const { return {m_filled, m_outlined, m_square, m_toggle}; }

    QWidget m_window;
    // Plain pointers, because the window owns the controls once its layout has taken them.
    QPushButton *m_filled = nullptr;
    QPushButton *m_outlined = nullptr;
    SquareIconButton *m_square = nullptr;
    ToggleSwitch *m_toggle = nullptr;
};

// Enter presses the focused button, as Space does; in a dialog Enter stays the default's.
TEST_F(ThemedControls, EnterAndSpacePressTheFocusedButton)
{
    // Two different button classes are tried, since each could handle keys in its own way.
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *>{m_outlined, m_square}) {
        SCOPED_TRACE(button->metaObject()->className());
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Return);
        // Return and the keypad's Enter are separate keys in Qt, so each must add a click; Space
        // then brings the count to 3.
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks.size(), 2);
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(clicks.size(), 3);
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(clicks.size(), 3) << "Ctrl+Enter is no press";
    }
}

// A request opens with "Принять" holding the focus, for Enter, and showing it.
TEST_F(ThemedControls, ARequestShowsTheRingOfTheButtonEnterPresses)
{
    IncomingTransferSession request;
    request.sessionId = u"s"_s;
    request.peerName = u"Аня"_s;
    request.files = {FileMeta{u"f"_s, u"a.txt"_s, 10, u"text/plain"_s, std::nullopt}};
    m_window.resize(900, 800);
    IncomingRequestDialog dialog(request, {}, &m_window);
    dialog.open();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && dialog.isAncestorOf(focused));
    // The focused widget is known only as a QWidget, so its text is read as a property; a widget
    // without one gives an empty string and fails here. This comes before the ring check, which
    // would pass for another button too.
    EXPECT_TRUE(focused->property("text").toString().contains(u"Принять"_s));
    EXPECT_TRUE(AppStyle::showsFocusRing(focused));
}

// A click or a key meant for what was on screen before the request must not answer it: for a
// moment after it is shown nothing the user does counts, and then Enter, Escape and the
// buttons answer it as usual.
TEST_F(ThemedControls, ARequestIsAnsweredOnlyOnceItHasBeenShownForAMoment)
{
    IncomingTransferSession request;
    request.sessionId = u"s"_s;
    request.peerName = u"Аня"_s;
    request.files = {FileMeta{u"f"_s, u"payload-0.exe"_s, 10, u"application/octet-stream"_s, std::nullopt}};
    m_window.resize(900, 800);
    // Each answer closes its dialog, so accepting and declining get one each.
    for (const bool accepting : {true, false}) {
        SCOPED_TRACE(accepting ? "accept" : "decline");
        IncomingRequestDialog dialog(request, std::chrono::milliseconds(300), &m_window);
        QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
        const auto button = [&buttons](const QString &text) {
            return *std::find_if(buttons.cbegin(), buttons.cend(), [&text](QPushButton *b) { return b->text() == text; });
        };
        QPushButton *answer = button(accepting ? u"Принять"_s : u"Отклонить"_s);
        dialog.open();
        QTest::mouseClick(answer, Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // One check covers the click and both keys: whichever had counted would have closed the
        // dialog.
        EXPECT_TRUE(dialog.isVisible()) << "answered at once";

        // The answer button stays disabled during the delay, so its state tells when the wait is
        // over. The limit of 5000 ms is far above the 300 ms asked for, to leave room for a slow
        // machine.
        ASSERT_TRUE(test::waitUntil([answer] { return answer->isEnabled(); }, 5000));
        QTest::mouseClick(answer, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), accepting ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST_F(ThemedControls, ShowTheFocusTheKeyboardBroughtAndNoneAfterAClick)
{
    m_filled->setFocus(Qt::OtherFocusReason);
    const QImage givenByTheProgram = lookOf(m_filled);
    // The same button without focus is the reference: the two pictures may differ only if a ring
    // was drawn.
    m_filled->clearFocus();
    EXPECT_EQ(lookOf(m_filled), givenByTheProgram) << "a focus the program gives shows no ring";
    m_filled->setFocus(Qt::OtherFocusReason);
    // Tab goes along the row; each control looks different while it holds the focus.
    for (QWidget *control : controls().mid(1)) {
        // Taken before Tab moves the focus here, so each control is compared with itself. The
        // first control is left out, as it holds the focus at the start.
        const QImage idle = lookOf(control);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        EXPECT_NE(lookOf(control), idle) << control->metaObject()->className() << " shows no ring";
    }

    // After the keyboard has been used, a click still brings no ring: the control looks the
    // same (hovered, as the pointer is on it) as once it loses the focus.
    for (QWidget *control : {static_cast<QWidget *>(m_filled), static_cast<QWidget *>(m_outlined),
                             static_cast<QWidget *>(m_square)}) {
        // The Tab makes the keyboard the last thing used, so a ring missing afterwards is due to
        // the click.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::mouseClick(control, Qt::LeftButton);
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        const QImage clicked = lookOf(control);
        control->clearFocus();
        EXPECT_EQ(clicked, lookOf(control)) << control->metaObject()->className() << " rings a focus given by a click";
    }

    // A click anywhere takes the ring off a control the keyboard had reached.
    m_filled->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(m_filled, Qt::Key_Tab);
    ASSERT_TRUE(m_outlined->hasFocus());
    const QImage ringed = lookOf(m_outlined);
    // The point (1, 1) lies in the layout's margin, on no control. The focus therefore stays where
    // it was and only the ring goes, which the two checks below tell apart.
    QTest::mouseClick(&m_window, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(m_outlined->hasFocus());
    EXPECT_NE(lookOf(m_outlined), ringed);
}

TEST_F(ThemedControls, ToolTipsAreCutToTheirRoundedCorners)
{
    QToolTip::showText(m_square->mapToGlobal(QPoint(10, 10)), u"Скрыть до следующего запуска"_s, m_square);
    QWidget *tip = nullptr;
    // Qt keeps its tooltip widget private, so it is looked up by class name among the top-level
    // widgets, and waited for in case it does not show at once.
    ASSERT_TRUE(QTest::qWaitFor([&tip] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = top;
        return tip != nullptr;
    }));
    const QRegion shape = tip->mask();
    const QRect box = tip->rect();
    // The centre and the middles of two edges must be inside, so that a mask cut too small fails
    // as well.
    EXPECT_TRUE(shape.contains(box.center()));
    EXPECT_TRUE(shape.contains(QPoint(box.center().x(), 0)));
    EXPECT_TRUE(shape.contains(QPoint(0, box.center().y())));
    // Two of the corners are also tried one pixel further in: a mask that lacked only the
    // outermost pixel would not be round.
    for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight(),
                                box.topLeft() + QPoint(1, 1), box.bottomRight() - QPoint(1, 1)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    // The tooltip belongs to the application and could otherwise still be up in the next test.
    QToolTip::hideText();
}

TEST(Panel, AnimatesABorderChangeBothWaysOver180Milliseconds)
{
    Panel panel(nullptr, QMargins());
    EXPECT_EQ(panel.borderColor(), AppColors::line);
    panel.setBorderColor(AppColors::accent);
    EXPECT_EQ(panel.borderAnimation().duration(), 180);
    EXPECT_EQ(panel.borderAnimation().state(), QAbstractAnimation::Running);
    // 250 ms leaves a margin over the 180 ms of the animation, so the colour read next is the
    // final one.
    QTest::qWait(250);
    EXPECT_EQ(panel.borderColor(), AppColors::accent);
    // Without a colour of its own the border returns to the default line colour, again by
    // animation and not at once.
    panel.setBorderColor(std::nullopt);
    EXPECT_EQ(panel.borderAnimation().state(), QAbstractAnimation::Running);
    QTest::qWait(250);
    EXPECT_EQ(panel.borderColor(), AppColors::line);
}

TEST(SettingRows, TheLastRowHasNoDividerAndTheSwitchReportsChanges)
{
    // Empty until the callback runs, so comparing it with true shows both that the switch reported
    // and what it reported.
    std::optional<bool> changed;
    SettingSwitchRow row(u"Title"_s, u"Sub"_s, false, [&changed](bool on) { changed = on; }, std::nullopt, true);
    EXPECT_TRUE(row.isLast());
    row.toggle()->click();
    EXPECT_EQ(changed, true);
    EXPECT_FALSE(SettingRow(u"T"_s, u"S"_s, std::nullopt, nullptr, false).isLast());
}

} // namespace
