// Every section fits the window it is shown in: nothing crosses the right edge of the area it
// is shown in, and no text that may wrap is cut, at the widths people use, with long names
// and with a lasting warning. Every stop of the Tab key is seen and shows that it holds the
// focus.

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "testing/fed_discovery.h"
#include "support/controller_parts.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "ui/screens/home_screen.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

QString describe(const QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += u'#' + widget->objectName();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text += u" «"_s + label->text().left(40) + u'»';
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text += u" «"_s + (button->text().isEmpty() ? button->toolTip() : button->text()).left(40) + u'»';
    return text;
}

// The area a widget is seen through: the viewport of the nearest scroll area around it, or
// the screen itself.
QWidget *visibleArea(QWidget *widget, QWidget *screen)
{
    for (QWidget *parent = widget->parentWidget(); parent && parent != screen; parent = parent->parentWidget()) {
        auto *scroll = qobject_cast<QAbstractScrollArea *>(parent);
        if (scroll && scroll->viewport()->isAncestorOf(widget))
            return scroll->viewport();
    }
    return screen;
}

// What the user sees of a widget: its rectangle cut by every widget around it and the screen.
QRect seenPart(const QWidget *widget, const QWidget *screen)
{
    QRect seen(widget->mapTo(screen, QPoint(0, 0)), widget->size());
    for (const QWidget *parent = widget->parentWidget(); parent && parent != screen; parent = parent->parentWidget())
        seen &= QRect(parent->mapTo(screen, QPoint(0, 0)), parent->size());
    return seen & screen->rect();
}

void pressTab(QWidget &screen)
{
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : &screen, Qt::Key_Tab);
}

// Walks the whole cycle of the Tab key from the first stop. Each stop must be seen, and
// must look different while it holds the focus than with no focus in the window.
QStringList tabStopFaults(QWidget &screen)
{
    QStringList faults;
    pressTab(screen);
    QWidget *const first = QApplication::focusWidget();
    if (!first)
        return {u"nothing takes the focus"_s};
    QWidget *current = first;
    for (int step = 0; step < 80; ++step) {
        QApplication::processEvents();
        const QRect seen = seenPart(current, &screen);
        const QString name = describe(current);
        if (!current->isVisible() || seen.isEmpty()) {
            faults.append(name + u" holds the focus unseen"_s);
        } else {
            const QImage focused = screen.grab(seen).toImage();
            current->clearFocus();
            QApplication::processEvents();
            if (screen.grab(seen).toImage() == focused)
                faults.append(name + u" shows no sign of the focus"_s);
            current->setFocus(Qt::TabFocusReason);
        }
        pressTab(screen);
        QWidget *next = QApplication::focusWidget();
        if (!next || next == first)
            return faults;
        if (next == current) {
            faults.append(name + u" keeps the focus after Tab"_s);
            return faults;
        }
        current = next;
    }
    faults.append(u"the cycle never comes back to "_s + describe(first));
    return faults;
}

QStringList layoutFaults(QWidget &screen)
{
    QStringList faults;
    // A page that needs more than its viewport is squeezed into its margins, then cut.
    for (const QScrollArea *area : screen.findChildren<QScrollArea *>()) {
        if (area->isVisibleTo(&screen) && area->widget()
            && area->widget()->minimumSizeHint().width() > area->viewport()->width()) {
            faults.append(u"a page needs "_s + QString::number(area->widget()->minimumSizeHint().width()) + u" of "_s
                          + QString::number(area->viewport()->width()));
        }
    }
    for (QWidget *widget : screen.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&screen) || widget->width() <= 0 || widget->isWindow())
            continue;
        const QWidget *area = visibleArea(widget, &screen);
        const QRect shown(widget->mapTo(&screen, QPoint(0, 0)), widget->size());
        const QRect room(area->mapTo(&screen, QPoint(0, 0)), area->size());
        if (shown.right() > room.right()) {
            faults.append(describe(widget) + u" ends at "_s + QString::number(shown.right() + 1) + u" of "_s
                          + QString::number(room.right() + 1));
        }
        if (const auto *label = qobject_cast<const QLabel *>(widget);
            label && label->wordWrap() && label->height() < label->heightForWidth(label->width())) {
            faults.append(describe(widget) + u" is cut: "_s + QString::number(label->height()) + u" of "_s
                          + QString::number(label->heightForWidth(label->width())) + u" high"_s);
        }
    }
    return faults;
}

class LayoutTest : public testing::Test, protected test::ControllerParts
{
protected:
    void SetUp() override
    {
        qputenv("QUORVEL_DEVICE_NAME", QString(40, u'Ж').toUtf8());
        m_settings.load();
        m_settings.setSaveDirectory(m_dir.filePath(u"inbox"_s));
    }

    void TearDown() override
    {
        qunsetenv("QUORVEL_DEVICE_NAME");
        if (m_controller)
            QCoro::waitFor(m_controller->shutdown());
    }

    void startController()
    {
        ControllerOptions options;
        options.services = m_services.services();
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, m_alert, options);
        m_controller->init();
        ASSERT_TRUE(m_controller->isReady());
    }

    // Peers with long names, heard from then on.
    void hearPeers(int count)
    {
        QList<RemoteDevice> heard;
        for (int number = 1; number <= count; ++number) {
            const QString name = u"Ноутбук в переговорной на третьем этаже %1"_s.arg(number);
            heard.append({u"peer-%1"_s.arg(number), name, u"127.0.0.1"_s, 53317, u"windows"_s, currentTimestamp()});
        }
        m_services.discovery()->feed(heard);
    }

    // Every section at every width: the faults found, each with where it was seen.
    QStringList checkEverySection()
    {
        QStringList faults;
        const AppSection sections[] = {AppSection::send, AppSection::receive, AppSection::history, AppSection::settings};
        for (const int width : {720, 849, 850, 980, 1100, 1280}) {
            HomeScreen screen(*m_controller, m_settings, DesktopHooks::system());
            screen.resize(width, 860);
            screen.show();
            for (const AppSection section : sections) {
                screen.selectSection(section);
                // A new page is shown, and its layouts settle, over a few passes of the loop.
                if (!test::waitUntil([&screen] { return screen.currentView() && screen.currentView()->isVisible(); }, 3000)) {
                    faults.append(u"%1 px, section %2: never shown"_s.arg(width).arg(static_cast<int>(section)));
                    continue;
                }
                test::waitUntil([&screen] { return layoutFaults(screen).isEmpty(); }, 1000);
                for (const QString &fault : layoutFaults(screen))
                    faults.append(u"%1 px, section %2: "_s.arg(width).arg(static_cast<int>(section)) + fault);
            }
        }
        return faults;
    }

    // The window at its first size, with its theme, in every section; nothing moves, so that
    // only the focus changes what is drawn.
    QStringList checkTabStops()
    {
        buildAppTheme(*qApp);
        const test::ScopedEnv still("QUORVEL_REDUCE_MOTION", "1");
        QStringList faults;
        HomeScreen screen(*m_controller, m_settings, DesktopHooks::system());
        screen.resize(980, 860);
        screen.show();
        QApplication::setActiveWindow(&screen);
        if (!QTest::qWaitForWindowActive(&screen))
            return {u"the window never became active"_s};
        for (const AppSection section :
             {AppSection::send, AppSection::receive, AppSection::history, AppSection::settings}) {
            screen.selectSection(section);
            if (!test::waitUntil([&screen] { return screen.currentView() && screen.currentView()->isVisible(); }, 3000)) {
                faults.append(u"section %1: never shown"_s.arg(static_cast<int>(section)));
                continue;
            }
            test::spin(50);
            for (const QString &fault : tabStopFaults(screen))
                faults.append(u"section %1: "_s.arg(static_cast<int>(section)) + fault);
        }
        return faults;
    }

    std::unique_ptr<AppController> m_controller;
};

TEST_F(LayoutTest, NothingIsCutWithNoDeviceYet)
{
    startController();
    const QStringList faults = checkEverySection();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(LayoutTest, NothingIsCutWithThreeDevicesOfLongNamesOneChosenAndAFileQueued)
{
    startController();
    hearPeers(3);
    ASSERT_TRUE(test::waitUntil([this] { return m_controller->devices().size() == 3; }, 3000))
        << m_controller->devices().size();
    m_controller->selectDevice(m_controller->devices().first());
    QFile file(m_dir.filePath(QString(60, u'ф') + u".txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QCoro::waitFor(m_controller->addFiles({file.fileName()}));
    ASSERT_TRUE(m_controller->canSend());
    const QStringList faults = checkEverySection();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(LayoutTest, EveryTabStopIsSeenAndShowsTheFocus)
{
    startController();
    QStringList faults = checkTabStops();
    EXPECT_TRUE(faults.isEmpty()) << "with no device yet:\n" << faults.join(u'\n').toStdString();

    hearPeers(1);
    ASSERT_TRUE(test::waitUntil([this] { return m_controller->devices().size() == 1; }, 3000));
    m_controller->selectDevice(m_controller->devices().first());
    QFile file(m_dir.filePath(u"notes.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QCoro::waitFor(m_controller->addFiles({file.fileName()}));
    faults = checkTabStops();
    EXPECT_TRUE(faults.isEmpty()) << "with a device and a file:\n" << faults.join(u'\n').toStdString();
}

TEST_F(LayoutTest, NothingIsCutWithALastingNetworkWarning)
{
    startController();
    // The text discovery gives when its port is taken by another program.
    m_services.discovery()->fail(u"Не удалось открыть порт обнаружения 53318: The bound address is already in use"_s);
    ASSERT_TRUE(test::waitUntil([this] { return m_controller->networkWarning().has_value(); }, 3000));
    const QStringList faults = checkEverySection();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace
