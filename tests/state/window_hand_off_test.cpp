/*
 * Checks that of several starts sharing a folder and a name one claims the window, and that the
 * others pass it their paths over a local socket and end. A start either takes the claim or sends
 * its list as one HandOffFrame; the window reads the frame in its event loop, emits pathsArrived
 * and lets the sender know. Later starts therefore run in a thread of their own while the test's
 * thread keeps its loop turning. The frame is also tested alone, fed byte by byte and with lengths
 * it must refuse. The last tests vary the environment that decides the folder and the path that
 * decides the name.
 */
#include "state/window_hand_off.h"

#include "state/hand_off_frame.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <QBuffer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QtEndian>

#include <future>
#include <iostream>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quorvel::HandOffFrame;
using quorvel::WindowHandOff;
using quorvel::test::ScopedEnv;
using Outcome = WindowHandOff::Outcome;

namespace {

// One name serves the tests here, since each works in a folder of its own.
const QString name = WindowHandOff::nameFor(u"/tmp/settings.ini"_s);

// A later start, in a thread of its own: it blocks, and the window it talks to needs this
// thread's event loop to answer.
Outcome startAgainIn(const QString &folder, const QStringList &paths, std::chrono::milliseconds timeout = 5s)
{
    // The launch policy matters: a deferred task would never report ready to the polling below.
    // Everything is captured by value, so the thread holds no reference into the caller.
    auto later = std::async(std::launch::async, [folder, paths, timeout] {
        // Made inside the thread, so that the object and its socket belong to the thread that
        // blocks on them.
        WindowHandOff start(folder, name);
        return start.claimOrHandOver(paths, timeout);
    });
    // Polls without blocking while this thread's events are served. Going straight to get() would
    // stop the loop that has to answer, and the start would run into its time-out.
    quorvel::test::waitUntil([&later] { return later.wait_for(0s) == std::future_status::ready; }, 20000);
    return later.get();
}

class WindowHandOffTest : public testing::Test
{
protected:
    Outcome startAgain(const QStringList &paths, std::chrono::milliseconds timeout = 5s)
    {
        return startAgainIn(m_folder.path(), paths, timeout);
    }

    QTemporaryDir m_folder;
};

TEST_F(WindowHandOffTest, TheFirstStartClaimsTheWindowAndLaterStartsHandItTheirPathsInOrder)
{
    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    // The line break inside a path shows that paths are not split at line ends, and the Cyrillic
    // ones that the text survives the trip.
    const QStringList odd = {u"/home/u/Отчёт за год.pdf"_s, u"/home/u/two\nlines"_s, u"/home/u/папка"_s};
    EXPECT_EQ(startAgain(odd), Outcome::handedOver);
    EXPECT_EQ(startAgain({}), Outcome::handedOver) << "a start without paths only asks for the window";
    // Checked without a wait: by the time a later start returns handedOver, the window must
    // already have emitted its signal.
    ASSERT_EQ(arrived.size(), 2);
    EXPECT_EQ(arrived[0][0].toStringList(), odd);
    EXPECT_EQ(arrived[1][0].toStringList(), QStringList());
}

TEST_F(WindowHandOffTest, ASocketLeftByAWindowThatDiedDoesNotStopTheNextFromClaimingIt)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a pipe goes with the process that made it, and its name is no path to leave a file at";
#endif
    // The temporary object only tells the name and claims nothing. Outside Windows that name is a
    // path, and the plain file made there stands for the dead window's socket; the claim itself is
    // free.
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
    // Takes the lock a window would hold but listens on nothing, so the later start can neither
    // claim the window nor reach it, and has to give up after its 300 ms.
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
    // Six bytes: the count 3 in four bytes, then two of the four bytes of the first string's
    // length.
    broken.write(QByteArray::fromHex("00000003ffff")); // three strings promised, none sent
    broken.flush();
    // Gives the window time to read the unfinished frame before the connection is dropped.
    quorvel::test::spin(50);
    broken.abort();

    EXPECT_EQ(startAgain({u"/b"_s}), Outcome::handedOver);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList{u"/b"_s});
}

TEST_F(WindowHandOffTest, AFrameBeyondTheCapIsCutOffBeforeItIsReadAndNothingIsHandedOn)
{
    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    // In characters: each takes two bytes in the frame, so 512 * 1024 of them make 1 MiB.
    const qsizetype oneMiBOfText = 512 * 1024;
    // The first frame passes the cap with a single string, of maxBytes + 2048 bytes; in the second
    // each string is 1 MiB and only the sum of twenty is too much.
    const struct
    {
        const char *what;
        QByteArray frame;
    } cases[] = {
        {"one path longer than the cap", HandOffFrame::of({QString(HandOffFrame::maxBytes / 2 + 1024, u'a')})},
        {"paths that together pass it", HandOffFrame::of(QStringList(20, QString(oneMiBOfText, u'a')))},
    };
    for (const auto &[what, frame] : cases) {
        SCOPED_TRACE(what);
        QLocalSocket sender;
        // Counts what the socket reports as passed on. Once the window stops reading, the rest has
        // nowhere to go, so the count stays below the size of the frame.
        qint64 written = 0;
        QObject::connect(&sender, &QLocalSocket::bytesWritten, [&written](qint64 bytes) { written += bytes; });
        sender.connectToServer(window.serverName());
        ASSERT_TRUE(sender.waitForConnected(2000));
        sender.write(frame);
        // The sender never closes the connection itself, so reaching this state means that the
        // window did.
        EXPECT_TRUE(quorvel::test::waitUntil([&sender] { return sender.state() == QLocalSocket::UnconnectedState; }, 10000))
            << "the window still reads";
#ifndef Q_OS_WIN
        // A Windows pipe may take the whole write into its own buffer, so there the sender
        // cannot tell how much the window read.
        EXPECT_LT(written, frame.size()) << "the window read the whole frame";
#endif
        // A byte waiting here would be an answer, and a refused frame must get none.
        EXPECT_EQ(sender.bytesAvailable(), 0) << "the window said it took the paths";
    }
    EXPECT_EQ(arrived.size(), 0);
}

TEST_F(WindowHandOffTest, FiveThousandLongPathsAreHandedOverWhole)
{
    WindowHandOff window(m_folder.path(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    // Each path has a little over 1000 characters, some 2 KB in the frame, so the whole is about
    // 10 MB. The number at the end makes every path different, so a lost or swapped one shows.
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(u"/home/u/"_s + QString(1000, u'ф') + u'/' + QString::number(i));
    EXPECT_EQ(startAgain(many, 20s), Outcome::handedOver);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0][0].toStringList(), many);
}

TEST(HandOffFrame, AListCutIntoSingleBytesIsReadWholeWithItsLastByteAndLeavesWhatFollowsIt)
{
    // The last list holds 140000 bytes of text, 0x0222E0, so three of the four length bytes are in
    // use and a mistake in their order would show.
    const QStringList lists[] = {
        {},
        {u"/home/u/Отчёт за год.pdf"_s, u"/home/u/two\nlines"_s},
        {QString(), u""_s, u"/a"_s},
        {QString(70000, u'я')}, // a length of three bytes' worth
    };
    for (const QStringList &list : lists) {
        SCOPED_TRACE(list.join(u'|').left(40).toStdString());
        const QByteArray frame = HandOffFrame::of(list);
        HandOffFrame byBytes;
        // Stops one byte short: every take up to there must say incomplete, and only the last byte
        // may complete the list.
        for (qsizetype i = 0; i + 1 < frame.size(); ++i)
            ASSERT_EQ(byBytes.take(frame.mid(i, 1)), HandOffFrame::State::incomplete) << "at byte " << i;
        EXPECT_EQ(byBytes.take(frame.right(1)), HandOffFrame::State::whole);
        EXPECT_EQ(byBytes.paths(), list);

        // As the window reads a connection: no more than the frame wants.
        QByteArray stream = frame + "next";
        QBuffer connection(&stream);
        ASSERT_TRUE(connection.open(QIODevice::ReadOnly));
        HandOffFrame byWants;
        // Reading no more than bytesWanted() is what leaves "next" in the connection. The check of
        // atEnd() ends the loop if the reader still wants bytes when there are none.
        while (byWants.state() == HandOffFrame::State::incomplete && !connection.atEnd())
            byWants.take(connection.read(byWants.bytesWanted()));
        EXPECT_EQ(byWants.state(), HandOffFrame::State::whole);
        EXPECT_EQ(byWants.paths(), list);
        EXPECT_EQ(connection.readAll(), "next");
    }
}

TEST(HandOffFrame, AFrameIsRefusedOnceItsLengthsPromiseMoreThanTheCapOrItIsNoListOfStrings)
{
    // Builds a count or a length as the frame carries it: four bytes, highest first.
    const auto number = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    const QByteArray megabyteStrings = HandOffFrame::of(QStringList(17, QString(512 * 1024, u'a')));
    // The cap covers counts and lengths too. A string of maxBytes goes over by the 8 bytes before
    // it and is refused at byte 8, with no text read; maxBytes / 4 strings need four bytes of
    // length each besides the count, so byte 4 settles it. Text has two bytes to a character, so a
    // length of 3 is refused as soon as it is known. The stray byte must come in the same piece as
    // the list, for byte by byte the frame would be whole before it.
    const struct
    {
        const char *what;
        QByteArray frame;
        qsizetype refusedBy; // bytes in when it must be refused at the latest
        // How many bytes each take() is given.
        qsizetype piece;
    } cases[] = {
        {"one string longer than the cap", number(1) + number(quint32(HandOffFrame::maxBytes)), 8, 1},
        {"more strings than the cap has room for", number(quint32(HandOffFrame::maxBytes / 4)), 4, 1},
        {"strings that pass the cap together, refused before the last is half in", megabyteStrings,
         megabyteStrings.size() - 512 * 1024, 4096},
        {"a string of an odd number of bytes", number(1) + number(3) + "abc", 8, 1},
        {"bytes past the end of the list", HandOffFrame::of({u"/a"_s}) + "x", HandOffFrame::of({u"/a"_s}).size() + 1,
         HandOffFrame::of({u"/a"_s}).size() + 1},
    };
    for (const auto &[what, frame, refusedBy, piece] : cases) {
        SCOPED_TRACE(what);
        HandOffFrame reader;
        qsizetype taken = 0;
        while (taken < frame.size() && reader.state() == HandOffFrame::State::incomplete) {
            // The last piece may be shorter, while taken still grows by a full piece, so it can
            // end above the size of the frame.
            reader.take(QByteArrayView(frame).sliced(taken, std::min(piece, frame.size() - taken)));
            taken += piece;
        }
        EXPECT_EQ(reader.state(), HandOffFrame::State::refused);
        EXPECT_LE(taken, refusedBy);
        // A refused frame gives out nothing, not even strings that had already been read whole.
        EXPECT_TRUE(reader.paths().isEmpty());
        EXPECT_EQ(reader.bytesWanted(), 0);
    }
}

// The folders XDG_RUNTIME_DIR may name, and what else a missing one leaves: another user may
// have made Qt's stand-in for it (runtime-<user> in the temporary folder) first. The data
// folder, the temporary folder and the working folder are the test's own.
class WindowHandOffFolder : public testing::Test
{
protected:
    void SetUp() override
    {
#ifdef Q_OS_WIN
        GTEST_SKIP() << "on Windows the lock is in the user's own temporary folder and only the user may open the pipe";
#else
        ASSERT_TRUE(QDir().mkpath(m_root.filePath(u"tmp"_s)));
        ASSERT_TRUE(QDir().mkpath(m_work));
        const QString taken = m_root.filePath(u"tmp/runtime-"_s + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
        if (::geteuid() == 0) {
            ASSERT_TRUE(QDir().mkpath(taken));
            ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
        } else {
            // Without root no folder can be another user's: a file in its place stops Qt alike.
            QFile squatter(taken);
            ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
        }
        // Kept for TearDown, which must leave m_work before m_root is removed with it. It stays
        // empty if SetUp ends earlier, and then there is nothing to go back to.
        m_before = QDir::currentPath();
        QDir::setCurrent(m_work);
#endif
    }

    void TearDown() override
    {
        if (!m_before.isEmpty())
            QDir::setCurrent(m_before);
    }

#ifndef Q_OS_WIN
    // Checked here with the system's own calls, not the program's.
    static bool privateToThisUser(const QString &folder)
    {
        // lstat does not follow a link, so a link to a private folder does not pass for one. The
        // mask 077 covers the rights of group and others: 0700 leaves 0, while 0770 leaves 070.
        struct stat status{};
        return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
            && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
    }
#endif

    // Declared first, since the paths and variables below are built from it.
    QTemporaryDir m_root;
    // Only named here; SetUp makes tmp and work but not this one, so the program has to create it
    // when it falls back to it.
    const QString m_data = m_root.filePath(u"data"_s);
    const QString m_work = m_root.filePath(u"work"_s);
    ScopedEnv m_dataHome{"XDG_DATA_HOME", QFile::encodeName(m_data)};
    ScopedEnv m_temporary{"TMPDIR", QFile::encodeName(m_root.filePath(u"tmp"_s))};
    QString m_before;
};

TEST_F(WindowHandOffFolder, TheHandOffLivesInAFolderOfTheUsersAloneWhateverTheRuntimeFolderIs)
{
#ifndef Q_OS_WIN
    // Only the first case may be used as it is. In the others the hand-off has to turn to the data
    // folder, and the folder chosen must be absolute and private either way.
    const struct
    {
        const char *what;
        const char *runtime; // unset when null; relative to the working folder when not absolute
        mode_t mode;         // not made when 0
        bool anotherUsers;
        bool used;
    } cases[] = {
        {"a private runtime folder", "/run", 0700, false, true},
        {"none", nullptr, 0, false, false},
        {"one that is not there", "/run", 0, false, false},
        {"a relative path", "run", 0700, false, false},
        {"one the group may write", "/run", 0770, false, false},
        {"one anyone may write, like the temporary folder", "/run", 01777, false, false},
        {"another user's", "/run", 0700, true, false},
    };
    for (const auto &[what, runtime, mode, anotherUsers, used] : cases) {
        SCOPED_TRACE(what);
        if (anotherUsers && ::geteuid() != 0) {
            std::cout << "skipped: " << what << " (only root can give a folder to another user)\n";
            continue;
        }
        // A new parent for each case, so no mode or owner carries over from the one before.
        const QTemporaryDir each(m_root.filePath(u"case-XXXXXX"_s));
        const QString named = QString::fromLatin1(runtime ? runtime : "");
        // "/run" becomes a folder below this case's own parent, while "run" stays relative and is
        // made in m_work, the current folder.
        const QString folder = QDir::isAbsolutePath(named) ? each.path() + named : named;
        if (mode != 0) {
            ASSERT_TRUE(QDir().mkpath(folder));
            // Set separately because the umask would take bits away from a mode given at creation;
            // 0770 and 01777 have to be exact.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
            if (anotherUsers) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            }
        }
        // An empty optional removes the variable, which is not the same case as a variable naming
        // a missing folder.
        const ScopedEnv variable("XDG_RUNTIME_DIR", runtime ? std::optional(QFile::encodeName(folder)) : std::nullopt);

        const QString chosen = WindowHandOff::defaultFolder();
        EXPECT_TRUE(QDir::isAbsolutePath(chosen)) << chosen.toStdString();
        EXPECT_TRUE(privateToThisUser(chosen)) << chosen.toStdString();
        if (used)
            EXPECT_EQ(chosen, folder);
        else
            EXPECT_TRUE(chosen.startsWith(m_data + u'/')) << chosen.toStdString();
        if (!named.isEmpty() && !QDir::isAbsolutePath(named))
            QDir(m_work).rmdir(named); // the working folder stays empty for the next case
    }
#endif
}

TEST_F(WindowHandOffFolder, WithoutARuntimeFolderALaterStartStillFindsTheWindowAndNeitherLeavesAFileInTheWorkingFolder)
{
    const ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The folder is worked out here and again for the later start; the two meet only if both calls
    // give the same one.
    WindowHandOff window(WindowHandOff::defaultFolder(), name);
    ASSERT_EQ(window.claimOrHandOver({}, 1s), Outcome::claimed);
    QSignalSpy arrived(&window, &WindowHandOff::pathsArrived);

    EXPECT_EQ(startAgainIn(WindowHandOff::defaultFolder(), {u"/a"_s}), Outcome::handedOver);
    EXPECT_EQ(arrived.size(), 1);
    // Hidden and System are asked for so that a dot file or a socket is listed too, not just plain
    // files.
    EXPECT_EQ(QDir(m_work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_TRUE(window.serverName().startsWith(m_data + u'/')) << window.serverName().toStdString();
}

TEST(WindowHandOffNames, OneWindowPerSettingsStoreWhereverItIsNamedFrom)
{
    const QTemporaryDir folder;
    const QString store = folder.filePath(u"settings.ini"_s);
    const QString before = QDir::currentPath();
    // The relative name has to be turned into a window name while this is the working folder, for
    // only then does it mean the same file as store.
    QDir::setCurrent(folder.path());
    const QString relative = WindowHandOff::nameFor(u"settings.ini"_s);
    QDir::setCurrent(before);
    EXPECT_EQ(relative, WindowHandOff::nameFor(store));
    // A neighbour in the same folder must get another name, so the file name counts and not just
    // the folder.
    EXPECT_NE(WindowHandOff::nameFor(store), WindowHandOff::nameFor(folder.filePath(u"other.ini"_s)));
    EXPECT_NE(WindowHandOff::nameFor(store), WindowHandOff::nameFor({}));
}

} // namespace
