// The window's transfer lists follow the controller item by item: rows come and go only where
// items do, and a progress tick changes the data of its own row and nothing else.

#include "state/transfer_changes.h"
#include "ui/models/queue_model.h"
#include "ui/models/transfer_list_model.h"
#include "ui/widgets/transfer_rows.h"

#include "support/qt_printers.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The id joins session and file number, so item(u"s"_s, 3, ...) becomes "s:3", the form in which
// the tests spell the expected rows. Progress, error and saved path keep their defaults here; a
// test that needs them sets them on the returned item.
TransferItem item(const QString &session, int file, TransferStatus status, TransferDirection direction = TransferDirection::outgoing)
{
    TransferItem made;
    made.id = session + u':' + QString::number(file);
    made.sessionId = session;
    made.direction = direction;
    made.status = status;
    made.meta = FileMeta{QString::number(file), u"file%1.txt"_s.arg(file), 1000, u"text/plain"_s, std::nullopt};
    made.peerName = u"Аня"_s;
    return made;
}

// What the controller does with each new snapshot of the service, shown to the models.
class Snapshots
{
public:
    // Taken by value, so a test keeps its own list, edits it and publishes it again as the next
    // snapshot.
    void publish(QList<TransferItem> snapshot)
    {
        // The changes are worked out once against the list shown so far, and every model then gets
        // the same new list with the same changes. m_shown therefore has to live on between calls:
        // it is the base of the next comparison.
        const TransferChanges changes = replaceShownTransfers(m_shown, std::move(snapshot));
        for (TransferListModel *model : std::as_const(m_models))
            model->apply(m_shown, changes);
    }
    // Only the pointer is kept, so the model must outlive the last publish. Call this before the
    // first publish: a model added later is not given the current list, and its first changes
    // would be relative to a snapshot it never received.
    void show(TransferListModel &model) { m_models.append(&model); }

private:
    QList<TransferItem> m_shown;
    QList<TransferListModel *> m_models;
};

// Read in row order, so comparing the result checks the order of the rows as well as which ones
// are there.
QStringList ids(const TransferListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.itemAt(row).id);
    return result;
}

// Records the signals of one model from the moment of construction; whatever the model emitted
// before that is not counted.
struct Spies
{
    explicit Spies(TransferListModel &model)
        : inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
        , reset(&model, &QAbstractItemModel::modelReset)
    {
    }
    // Starts a new count between two steps of a test, so that an expected size speaks of the last
    // step alone.
    void clear()
    {
        inserted.clear();
        removed.clear();
        changed.clear();
        reset.clear();
    }
    // Each recorded signal is the list of its arguments. For rowsInserted and rowsRemoved these
    // are parent, first row and last row, so at(1) is the first row; for dataChanged at(0) is the
    // top left index.
    QSignalSpy inserted, removed, changed, reset;
};

TEST(TransferLists, FollowASessionFromRequestToHistoryRowByRow)
{
    TransferListModel active(TransferListModel::Shows::active);
    TransferListModel finished(TransferListModel::Shows::finished);
    // The tester listens to the model and aborts the run as soon as its signals and its rows
    // disagree, which catches a wrong row range even where no expectation below looks at it.
    const QAbstractItemModelTester activeChecks(&active, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QAbstractItemModelTester finishedChecks(&finished, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Snapshots controller;
    controller.show(active);
    controller.show(finished);
    Spies activeSpies(active);
    Spies finishedSpies(finished);

    // A new session of three files: one insertion of three rows.
    QList<TransferItem> session = {item(u"s"_s, 3, TransferStatus::awaitingApproval),
                                   item(u"s"_s, 2, TransferStatus::awaitingApproval),
                                   item(u"s"_s, 1, TransferStatus::awaitingApproval)};
    controller.publish(session);
    EXPECT_EQ(ids(active), (QStringList{u"s:3"_s, u"s:2"_s, u"s:1"_s}));
    EXPECT_EQ(activeSpies.inserted.size(), 1);
    EXPECT_EQ(active.waitingCount(), 3);
    EXPECT_EQ(finished.rowCount(), 0);
    activeSpies.clear();

    // Progress of one file: its row's data, nothing else.
    for (TransferItem &file : session)
        file.status = TransferStatus::inProgress;
    controller.publish(session);
    // Leaving awaitingApproval is itself a change of data in all three rows. It is published first
    // and its signals dropped, so the next count holds the byte progress alone.
    activeSpies.clear();
    session[1].bytesTransferred = 500;
    session[1].bytesPerSecond = 2000;
    controller.publish(session);
    // Asserted rather than expected, because first() on an empty spy would be invalid.
    ASSERT_EQ(activeSpies.changed.size(), 1);
    EXPECT_EQ(activeSpies.changed.first().at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(active.itemAt(1).bytesTransferred, 500);
    EXPECT_EQ(active.waitingCount(), 0);
    EXPECT_TRUE(activeSpies.inserted.isEmpty() && activeSpies.removed.isEmpty() && activeSpies.reset.isEmpty());
    // These spies have not been cleared since the start, so this also covers the arrival of the
    // session: unfinished items never reached the history.
    EXPECT_TRUE(finishedSpies.inserted.isEmpty() && finishedSpies.changed.isEmpty());

    // A finished file leaves the cards and joins the history at its place.
    session[2].status = TransferStatus::completed;
    controller.publish(session);
    EXPECT_EQ(ids(active), (QStringList{u"s:3"_s, u"s:2"_s}));
    EXPECT_EQ(activeSpies.removed.size(), 1);
    EXPECT_EQ(ids(finished), QStringList{u"s:1"_s});
    session[0].status = TransferStatus::failed;
    session[0].error = u"Отменено"_s;
    // File 3 ends after file 1 yet lands above it: the place in the history follows the position
    // in the snapshot, not the time of ending.
    controller.publish(session);
    EXPECT_EQ(ids(finished), (QStringList{u"s:3"_s, u"s:1"_s})) << "in the controller's order";
    EXPECT_TRUE(activeSpies.reset.isEmpty() && finishedSpies.reset.isEmpty());
}

TEST(TransferLists, HeldCardsStayInPlaceUntilTheHoldEnds)
{
    TransferListModel active(TransferListModel::Shows::active);
    const QAbstractItemModelTester checks(&active, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Snapshots controller;
    controller.show(active);
    QList<TransferItem> session = {item(u"s"_s, 2, TransferStatus::inProgress), item(u"s"_s, 1, TransferStatus::inProgress)};
    controller.publish(session);

    // The pointer is over the cards: the first one ends and a newer session arrives in front.
    active.setHeld(true);
    session[0].status = TransferStatus::completed;
    session.prepend(item(u"t"_s, 1, TransferStatus::awaitingApproval));
    // While held, s:2 keeps row 0 although it is finished, and t:1, first in the snapshot, is
    // appended as row 2 instead of pushing the others down.
    controller.publish(session);
    EXPECT_EQ(ids(active), (QStringList{u"s:2"_s, u"s:1"_s, u"t:1"_s})) << "nothing moves under the pointer";
    EXPECT_EQ(active.itemAt(0).status, TransferStatus::completed) << "the finished card shows how it ended";
    EXPECT_EQ(active.waitingCount(), 1);

    // Ending the hold is enough to catch up, with no further publish: s:2 leaves and t:1 moves to
    // the front, the order of the last snapshot.
    active.setHeld(false);
    EXPECT_EQ(ids(active), (QStringList{u"t:1"_s, u"s:1"_s}));
}

TEST(TransferLists, TheOldestFinishedRowLeavesWhenTheSnapshotDropsIt)
{
    TransferListModel finished(TransferListModel::Shows::finished);
    const QAbstractItemModelTester checks(&finished, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Snapshots controller;
    controller.show(finished);
    QList<TransferItem> snapshot;
    // Counts down because snapshots run from newest to oldest: old:50 is row 0 and old:1 is row
    // 49.
    for (int i = 50; i >= 1; --i)
        snapshot.append(item(u"old"_s, i, TransferStatus::completed));
    controller.publish(snapshot);
    ASSERT_EQ(finished.rowCount(), 50);
    Spies spies(finished);

    // The 51st item is newest; the oldest finished one falls out of the snapshot.
    snapshot.prepend(item(u"new"_s, 1, TransferStatus::inProgress));
    // One in, one out: the snapshot stays at 50 items, of which 49 are finished. The new one is in
    // progress, so this model sees a removal and no insertion.
    snapshot.removeLast();
    controller.publish(snapshot);
    EXPECT_EQ(finished.rowCount(), 49);
    ASSERT_EQ(spies.removed.size(), 1);
    EXPECT_EQ(spies.removed.first().at(1).toInt(), 49);
    EXPECT_TRUE(spies.inserted.isEmpty());
    EXPECT_FALSE(ids(finished).contains(u"old:1"_s));
}

TEST(TransferLists, AFilterAndALimitChooseTheRowsAndCountTheRest)
{
    TransferListModel received(TransferListModel::Shows::finished);
    TransferListModel recent(TransferListModel::Shows::finished);
    recent.setLimit(4);
    const QAbstractItemModelTester checks(&received, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QAbstractItemModelTester recentChecks(&recent, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Snapshots controller;
    controller.show(received);
    controller.show(recent);

    QList<TransferItem> snapshot;
    for (int i = 6; i >= 1; --i)
        snapshot.append(item(u"out"_s, i, TransferStatus::completed));
    controller.publish(snapshot);
    // The filter applies at once to the rows already held, without waiting for a snapshot.
    received.setDirection(TransferDirection::incoming);
    EXPECT_EQ(received.rowCount(), 0) << "only sent files: nothing matches";
    EXPECT_EQ(recent.rowCount(), 4);
    // Counted before the limit cuts: six items match, four are shown.
    EXPECT_EQ(recent.matchingCount(), 6);

    snapshot.prepend(item(u"in"_s, 1, TransferStatus::completed, TransferDirection::incoming));
    controller.publish(snapshot);
    EXPECT_EQ(ids(received), QStringList{u"in:1"_s});
    // The rows were out:6 to out:3; the new item takes the first place and out:3 falls off the
    // end.
    EXPECT_EQ(ids(recent), (QStringList{u"in:1"_s, u"out:6"_s, u"out:5"_s, u"out:4"_s})) << "the newest four";
    EXPECT_EQ(recent.matchingCount(), 7);
    // No direction means both: six sent files and one received.
    received.setDirection(std::nullopt);
    EXPECT_EQ(received.rowCount(), 7);
}

TEST(TransferLists, ASessionAskedAgainReplacesItsRows)
{
    TransferListModel active(TransferListModel::Shows::active);
    const QAbstractItemModelTester checks(&active, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Snapshots controller;
    controller.show(active);
    controller.publish({item(u"a"_s, 2, TransferStatus::inProgress), item(u"a"_s, 1, TransferStatus::inProgress)});
    // One snapshot drops a:2 and brings b:1 at the same place, row 0, while a:1 stays. The model
    // has to announce both steps consistently or the tester aborts.
    controller.publish({item(u"b"_s, 1, TransferStatus::awaitingApproval), item(u"a"_s, 1, TransferStatus::inProgress)});
    EXPECT_EQ(ids(active), (QStringList{u"b:1"_s, u"a:1"_s}));
}

TEST(QueueRows, OpeningAGroupInsertsItsFilesUnderIt)
{
    // Without a folder the file stands alone. With one, the last field is "A/" and the end of the
    // path, so "/A/2" gives "A/2"; the prefix is fixed and fits only the folder "/A".
    const auto queued = [](const QString &path, std::optional<QString> folder) {
        return OutgoingFile{path, 10, folder, folder ? std::optional<QString>(u"A/"_s + path.section(u'/', -1)) : std::nullopt};
    };
    QueueModel model;
    const QAbstractItemModelTester checks(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setQueue({queued(u"/a.txt"_s, std::nullopt), queued(u"/A/1"_s, u"/A"_s), queued(u"/A/2"_s, u"/A"_s),
                    queued(u"/b.txt"_s, std::nullopt)});
    // Four files make three rows, since the two in "/A" share one closed group between a.txt and
    // b.txt.
    ASSERT_EQ(model.rowCount(), 3);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The group is row 1, so its files become rows 2 and 3 and b.txt moves from row 2 to row 4.
    model.toggleGroup(u"/A"_s);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 2);
    EXPECT_EQ(inserted.first().at(2).toInt(), 3);
    EXPECT_EQ(model.rowAt(2).kind, QueueRow::Kind::nestedFile);
    EXPECT_EQ(model.data(model.index(3), Qt::DisplayRole).toString(), u"2"_s) << "the path inside the folder";
    EXPECT_EQ(model.rowAt(4).file.path, u"/b.txt"_s);
    model.toggleGroup(u"/A"_s);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(reset.isEmpty());
}

// Counts paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false lets the event go on to the widget, so counting does not suppress the
    // painting.
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

TEST(TransferCards, AProgressTickRepaintsWithoutMakingOrDestroyingWidgets)
{
    TransferListModel active(TransferListModel::Shows::active);
    Snapshots controller;
    controller.show(active);
    QList<TransferItem> snapshot;
    for (int i = 300; i >= 1; --i)
        snapshot.append(item(u"s"_s, i, TransferStatus::inProgress));
    controller.publish(snapshot);

    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    QStringList cancelled;
    RowList *list = transferCardList(&active, [&cancelled](const TransferItem &i) { cancelled.append(i.id); });
    layout->addWidget(list);
    page.resize(600, 800);
    page.show();
    // A window that is not exposed gets no paint events, and the wait for a repaint below would
    // time out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(list->height(), 300 * 106 - 10) << "as tall as its cards: the page scrolls";
    // Compared by pointer later, so a widget destroyed and replaced by a like one is noticed too,
    // not just a change in their number.
    const QList<QObject *> children = page.findChildren<QObject *>();
    PaintCounter counter;
    // An item view paints its rows on the viewport, so a filter on the list itself would miss
    // them.
    list->viewport()->installEventFilter(&counter);

    snapshot[0].bytesTransferred = 700;
    controller.publish(snapshot);
    EXPECT_TRUE(QTest::qWaitFor([&counter] { return counter.paints > 0; }));
    EXPECT_EQ(page.findChildren<QObject *>(), children);

    // The cancel button of the first card, by a click and by Delete on the current row.
    const QRect first = list->visualRect(active.index(0));
    // In viewport coordinates, as visualRect gives them and the click expects: 30 pixels in from
    // the right edge of the card and 28 down from its top. If the layout of the card changes, this
    // point has to follow.
    const QPoint cancel(first.right() - 14 - 16, first.top() + 12 + 16);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cancel);
    EXPECT_TRUE(QTest::qWaitFor([&cancelled] { return !cancelled.isEmpty(); }));
    EXPECT_EQ(cancelled, QStringList{u"s:300"_s});
    list->setFocus(Qt::TabFocusReason);
    // The callback only noted the id and nothing was published, so the first card is still there
    // and row 1 is s:299.
    list->setCurrentIndex(active.index(1));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(QTest::qWaitFor([&cancelled] { return cancelled.size() == 2; }));
    EXPECT_EQ(cancelled.last(), u"s:299"_s);
}

TEST(TransferCards, OfferCancelAndOpenOnlyWhereTheyMakeSense)
{
    // Does nothing when called; what counts is that the delegate was given an action at all,
    // unlike the default one below.
    const auto action = [](const TransferItem &) {};
    const TransferCardDelegate sending(action);
    EXPECT_TRUE(sending.offersCancel(item(u"s"_s, 1, TransferStatus::awaitingApproval)));
    EXPECT_FALSE(sending.offersCancel(item(u"s"_s, 1, TransferStatus::inProgress, TransferDirection::incoming)));
    EXPECT_FALSE(TransferCardDelegate().offersCancel(item(u"s"_s, 1, TransferStatus::inProgress)))
        << "no action given (the receive view)";

    TransferItem received = item(u"s"_s, 1, TransferStatus::completed, TransferDirection::incoming);
    EXPECT_FALSE(HistoryRowDelegate::offersOpen(received)) << "no saved path";
    received.savedPath = u"/tmp/x.txt"_s;
    EXPECT_TRUE(HistoryRowDelegate::offersOpen(received));
    EXPECT_FALSE(HistoryRowDelegate::offersOpen(item(u"s"_s, 1, TransferStatus::completed)));
}

} // namespace
