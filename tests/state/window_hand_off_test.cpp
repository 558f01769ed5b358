#include "state/window_hand_off.h"

#include "support/wait.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quorvel::WindowHandOff;
using Outcome = WindowHandOff::Outcome;

namespace {

class WindowHandOffTest : public testing::Test
{
protected:
    // A later start, in a thread of its own: it blocks, and the window it talks to needs this
    // thread's event loop to answer.
    Outcome startAgain(const QStringList &paths, std::chrono::milliseconds timeout = 5s)
    {
        auto later = std::async(std::launch::async, [this, paths, timeout] {
            WindowHandOff start(m_folder.path(), name);
            return start.claimOrHandOver(paths, timeout);
        });
        quorvel::test::waitUntil([&later] { return later.wait_for(0s) == std::future_status::ready; }, 20000);
        return later.get();
    }

    QTemporaryDir m_folder;
    const QString name = WindowHandOff::nameFor(u"/tmp/settings.ini"_s);
};

TEST_F(WindowHandOffTest, TheFirstStartClaimsTheWindowAndLaterStartsHandItTheirPathsInOrder)
{
    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    const QStringList odd = {u"/home/u/Отчёт за год.pdf"_s, u"/home/u/two\nlines"_s, u"/home/u/папка"_s};
    EXPECT_EQ(startAgain(odd), Outcome::handedOver);
    EXPECT_EQ(startAgain({}), Outcome::handedOver) << "a start without paths only asks for the window";
    ASSERT_EQ(arrived.size(), 2);
    EXPECT_EQ(arrived[0][0].toStringList(), odd);
    EXPECT_EQ(arrived[1][0].toStringList(), QStringList());
}

TEST_F(WindowHandOffTest, ASocketLeftByAWindowThatDiedDoesNotStopTheNextFromClaimingIt)
{
    const QString leftover = WindowHandOff(m_folder.path(), name).serverName();
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);
    EXPECT_EQ(startAgain({u"/a"_s}), Outcome::handedOver);
    EXPECT_EQ(arrived.size(), 1);
}

TEST_F(WindowHandOffTest, AWindowThatHoldsTheClaimButNeverAnswersEndsTheLaterStartAtItsTimeOut)
{
    QLockFile claim(m_folder.filePath(name + u".lock"_s));
    ASSERT_TRUE(claim.tryLock(0));
    EXPECT_EQ(startAgain({u"/a"_s}, 300ms), Outcome::noAnswer);
}

TEST_F(WindowHandOffTest, AConnectionThatNeverFinishesItsListHandsNothingAndTheNextStartStillGetsThrough)
{
    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    QLocalSocket broken;
    broken.connectToServer(window.serverName());
    ASSERT_TRUE(broken.waitForConnected(2000));
    broken.write(QByteArray::fromHex("00000003ffff")); // three strings promised, none sent
    broken.flush();
    quorvel::test::spin(50);
    broken.abort();

    EXPECT_EQ(startAgain({u"/b"_s}), Outcome::handedOver);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList{u"/b"_s});
}

TEST(WindowHandOffNames, OneWindowPerSettingsStoreWhereverItIsNamedFrom)
{
    const QTemporaryDir folder;
    const QString store = folder.filePath(u"settings.ini"_s);
    const QString before = QDir::currentPath();
    QDir::setCurrent(folder.path());
    const QString relative = WindowHandOff::nameFor(u"settings.ini"_s);
    QDir::setCurrent(before);
    EXPECT_EQ(relative, WindowHandOff::nameFor(store));
    EXPECT_NE(WindowHandOff::nameFor(store), WindowHandOff::nameFor(folder.filePath(u"other.ini"_s)));
    EXPECT_NE(WindowHandOff::nameFor(store), WindowHandOff::nameFor({}));
}

} // namespace
