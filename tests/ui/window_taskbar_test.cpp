/*
 * Puts a window out of reach, unshown in one test and destroyed in the other, raises a taskbar
 * alert for it and checks the flashing state and the logged messages.
 */
#include "ui/window_taskbar.h"

#include "support/logged.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(WindowTaskbar, AWindowHiddenToTheTrayComesBackMinimizedAndFlashes)
{
    // The log is shared by the whole process, and the exact comparison below would also see
    // messages left by earlier tests.
    AppLog::instance().clear();
    QWidget window;
    TaskbarAlert alert(std::make_unique<WindowTaskbar>(&window));
    alert.alert(u"запрос на приём от «Beta»"_s);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(alert.isFlashing());
    EXPECT_EQ(test::loggedMessages(u"taskbar"_s),
              (QStringList{u"Окно было спрятано в трей — вернули кнопку в панель задач"_s,
                           u"Мерцание в панели задач: запрос на приём от «Beta»"_s}));
}

TEST(WindowTaskbar, AWindowThatIsGoneIsNotFound)
{
    AppLog::instance().clear();
    auto window = std::make_unique<QWidget>();
    TaskbarAlert alert(std::make_unique<WindowTaskbar>(window.get()));
    // Destroyed after its pointer was handed over, so the alert must notice the loss itself.
    window.reset();
    alert.alert(u"x"_s);
    EXPECT_FALSE(alert.isFlashing());
    EXPECT_EQ(test::loggedMessages(u"taskbar"_s), QStringList{u"Окно приложения не найдено — мерцать нечем"_s});
}

} // namespace
