/*
 * Runs lists whose row buttons exist only as rectangles: the delegate's buttons() is asked anew
 * for painting, hit testing, tooltips and keys, so it has to give the same layout for the same row
 * and rectangle. A mouse press stores the action and where it began, and the matching release
 * queues that action on the event loop, while a key runs its action at once. The list turns its
 * row count into a fixed height and its own visibility, then decides whether the sweep animation
 * is needed. Pointer and focus events feed one held state, which is signalled only when it
 * changes.
 */
#include "ui/widgets/row_list.h"

#include "ui/theme/app_colors.h"
#include "ui/widgets/buttons.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QToolTip>

namespace quorvel {

namespace {

// Where rectangles overlap, the first button in the list wins. The button is returned as a copy,
// so it outlives the temporary list it came from.
std::optional<RowDelegate::Button> buttonAt(const QList<RowDelegate::Button> &buttons, QPoint point)
{
    for (const RowDelegate::Button &button : buttons) {
        if (button.rect.contains(point))
            return button;
    }
    return std::nullopt;
}

// Actions change the lists they were started from, so they run once the event is done.
void runLater(const QWidget *view, const std::function<void()> &action)
{
    // The view is the context of the queued call, so Qt drops the action if the view is destroyed
    // before the event loop reaches it.
    if (view && action)
        QMetaObject::invokeMethod(const_cast<QWidget *>(view), action, Qt::QueuedConnection);
}

} // namespace

QList<RowDelegate::Button> RowDelegate::buttons(const QRect &, const QModelIndex &) const
{
    return {};
}

// A subclass that returns true here needs activate() too: pressKey() calls it directly and the
// default actionFor() ends in it.
bool RowDelegate::hasAction(const QModelIndex &) const
{
    return false;
}

void RowDelegate::activate(const QModelIndex &) const
{
}

std::function<void()> RowDelegate::actionFor(const QModelIndex &index) const
{
    // The persistent index follows its row when others are inserted or removed above it, and turns
    // invalid when the row itself goes, in which case the click does nothing.
    return [this, row = QPersistentModelIndex(index)] {
        if (row.isValid())
            activate(row);
    };
}

bool RowDelegate::pressKey(int key, const QRect &row, const QModelIndex &index) const
{
    // Buttons come before the row's action, so a button that claims Enter or Space takes that key
    // from the row. A button with a key must have a press function, as it is called without a
    // check.
    for (const Button &button : buttons(row, index)) {
        if (button.key == key) {
            button.press();
            return true;
        }
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && hasAction(index)) {
        activate(index);
        return true;
    }
    return false;
}

void RowDelegate::paintButtons(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // The cursor is read at paint time, in viewport coordinates like the button rectangles.
    // Without a view, (-1, -1) stands for a cursor outside the rows.
    const QPoint cursor = view ? view->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool rowHovered = option.state.testFlag(QStyle::State_MouseOver);
    for (const Button &button : buttons(option.rect, index)) {
        const bool hovered = rowHovered && button.rect.contains(cursor);
        // Buttons carry no identity, so the held one is recognised by its row together with the
        // rectangle it had at the press.
        const bool held = hovered && m_pressedRow == QPersistentModelIndex(index) && m_pressedButton == button.rect;
        paintSquareButton(painter, button.rect, button.icon, button.fill, hovered, held);
    }
}

void RowDelegate::paintFocus(QPainter &painter, const QStyleOptionViewItem &option, const QRectF &box, double radius)
{
    const auto *list = qobject_cast<const RowList *>(option.widget);
    if (!list || !list->showsFocus() || !option.state.testFlag(QStyle::State_HasFocus))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppColors::accent, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

bool RowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    // The second press of a double click on a row has its own event type and is passed over here,
    // so it stores no second action.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint point = mouse->position().toPoint();
    const std::optional<Button> button = buttonAt(buttons(option.rect, index), point);
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressedRow = QPersistentModelIndex(index);
        m_pressedRowRect = option.rect;
        m_pressedButton = button ? button->rect : QRect();
        // A press on a button takes that button's action, one elsewhere the row's, and an empty
        // function records that there is nothing to run.
        m_pressedAction = button ? button->press : (hasAction(index) ? actionFor(index) : std::function<void()>());
        return button.has_value();
    }
    // The press decided what the click does; the release only has to land where it went down.
    const QRect pressedRow = std::exchange(m_pressedRowRect, QRect());
    const QRect pressed = std::exchange(m_pressedButton, QRect());
    // The stored press is cleared before any check below, so one release uses it up even when it
    // lands in the wrong place.
    const std::function<void()> action = std::exchange(m_pressedAction, {});
    const bool wasPressed = m_pressedRow.has_value();
    m_pressedRow.reset();
    if (!wasPressed || !pressedRow.contains(point) || !action)
        return false;
    // A null rectangle means the press missed the buttons, so the release must miss them too.
    // Otherwise it must land in the same button: pressed in one spanning x 100 to 129, a release
    // at x 140 runs nothing.
    if (pressed.isNull() ? button.has_value() : !pressed.contains(point))
        return false;
    runLater(option.widget, action);
    return true;
}

bool RowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        if (const std::optional<Button> button = buttonAt(buttons(option.rect, index), event->pos())) {
            // Given the button's rectangle, Qt hides the tooltip once the cursor leaves that
            // button, though it may still be on the row.
            QToolTip::showText(event->globalPos(), button->tooltip, view->viewport(), button->rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

RowList::RowList(RowDelegate *delegate, int rowHeight, int gap, QWidget *parent)
    : QListView(parent)
    , m_rowHeight(rowHeight)
    , m_gap(gap)
{
    // setItemDelegate() takes no ownership, so parenting makes the list delete the delegate.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, move events would come only while a button is down, and hover and cursor
    // shape would not follow the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Tab reaches the list but a click does not give it the focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_sweep.setStartValue(0.0);
    m_sweep.setEndValue(1.0);
    m_sweep.setDuration(1400);
    m_sweep.setLoopCount(-1);
    connect(&m_sweep, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
}

void RowList::setMaximumListHeight(std::optional<int> height)
{
    m_maximumHeight = height;
    setVerticalScrollBarPolicy(height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    fitToRows();
}

void RowList::setNeedsSweep(std::function<bool()> needsSweep)
{
    m_needsSweep = std::move(needsSweep);
    updateSweep();
}

QSize RowList::sizeHint() const
{
    // Both hints return the height fitToRows() fixed, so layouts follow the row count and not the
    // view's default size.
    return {QListView::sizeHint().width(), height()};
}

QSize RowList::minimumSizeHint() const
{
    return {0, height()};
}

void RowList::setModel(QAbstractItemModel *model)
{
    QListView::setModel(model);
    // Inserts, removals and resets change the row count and so the height; a data change can only
    // alter whether a row needs the sweep.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &RowList::fitToRows);
    connect(model, &QAbstractItemModel::modelReset, this, &RowList::fitToRows);
    connect(model, &QAbstractItemModel::dataChanged, this, &RowList::updateSweep);
    fitToRows();
}

// With a parent, the row count decides visibility, so hiding the list from outside lasts only
// until the next fit.
void RowList::fitToRows()
{
    const int rows = model() ? model()->rowCount() : 0;
    // The last row's gap is dropped: 3 rows of 60 with a gap of 8 give 172. No rows would give -8,
    // hence the floor at 0, and 64 bits keep a huge row count from overflowing before the cap.
    const qint64 content = std::max<qint64>(0, static_cast<qint64>(rows) * m_rowHeight - m_gap);
    const int height = static_cast<int>(std::min<qint64>(m_maximumHeight.value_or(QWIDGETSIZE_MAX), content));
    setFixedHeight(height);
    // An empty list takes no place, not even the spacing around it. A list without a parent
    // is left alone (shown, it would open a window of its own) until it gets one.
    if (parentWidget())
        setVisible(rows > 0);
    updateSweep();
}

void RowList::updateSweep()
{
    const bool wanted = isVisible() && m_needsSweep && m_needsSweep();
    if (wanted && m_sweep.state() != QAbstractAnimation::Running)
        m_sweep.start();
    else if (!wanted && m_sweep.state() == QAbstractAnimation::Running)
        m_sweep.stop();
}

void RowList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (m_maximumHeight) {
        QListView::scrollTo(index, hint);
        return;
    }
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(ancestor);
        if (!page || !page->widget())
            continue;
        const QRect row = visualRect(index);
        const QPoint center = viewport()->mapTo(page->widget(), row.center());
        // The margin reaches from the row's centre past its edge: 60 high gives 38 each way, the
        // whole row and 8 pixels more. The hint is not used on this path.
        page->ensureVisible(center.x(), center.y(), 0, row.height() / 2 + 8);
        return;
    }
}

void RowList::wheelEvent(QWheelEvent *event)
{
    // The rows of a growing list are all shown: the wheel belongs to the page.
    if (m_maximumHeight)
        QListView::wheelEvent(event);
    else
        event->ignore();
}

RowDelegate *RowList::rowDelegate() const
{
    // The cast is unchecked, so the list must keep the RowDelegate set in its constructor.
    return static_cast<RowDelegate *>(itemDelegate());
}

void RowList::keyPressEvent(QKeyEvent *event)
{
    // Any key brings the outline back after a click removed it, even one that no button claims and
    // that goes on to the view, such as an arrow.
    m_keyboardFocus = true;
    const QModelIndex current = currentIndex();
    if (current.isValid() && rowDelegate()->pressKey(event->key(), visualRect(current), current)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void RowList::mouseMoveEvent(QMouseEvent *event)
{
    // Buttons light up inside a row, which the view alone repaints only on entering it.
    const QModelIndex index = indexAt(event->position().toPoint());
    // The row just left is repainted as well, or its button would stay lit.
    if (m_hovered.isValid() && m_hovered != index)
        viewport()->update(visualRect(m_hovered));
    m_hovered = QPersistentModelIndex(index);
    bool pointing = false;
    if (index.isValid()) {
        viewport()->update(visualRect(index));
        const QRect row = visualRect(index);
        const auto buttons = rowDelegate()->buttons(row, index);
        pointing = rowDelegate()->hasAction(index)
                   || std::any_of(buttons.cbegin(), buttons.cend(),
                                  [&](const RowDelegate::Button &b) { return b.rect.contains(event->position().toPoint()); });
    }
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void RowList::enterEvent(QEnterEvent *event)
{
    m_pointerIn = true;
    updateHeld();
    QListView::enterEvent(event);
}

void RowList::updateHeld()
{
    // Either one is enough: when the pointer leaves a list that has the focus, it stays held and
    // nothing is emitted.
    const bool held = m_pointerIn || hasFocus();
    if (held == m_held)
        return;
    m_held = held;
    emit heldChanged(held);
}

void RowList::leaveEvent(QEvent *event)
{
    m_pointerIn = false;
    updateHeld();
    if (m_hovered.isValid())
        viewport()->update(visualRect(m_hovered));
    m_hovered = QPersistentModelIndex();
    QListView::leaveEvent(event);
}

void RowList::mousePressEvent(QMouseEvent *event)
{
    m_keyboardFocus = false;
    QListView::mousePressEvent(event);
}

void RowList::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    // The view hands a release to the delegate only when the row under it is the row pressed;
    // rows that changed meanwhile must not swallow the click the press began.
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press still pending after the view's own handling means the delegate has not seen this
    // release; otherwise the action was already dealt with and must not run twice.
    if (!rowDelegate()->hasPendingPress() || !index.isValid())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The option comes filled for the whole view, so the row's rectangle has to be set for the hit
    // test.
    option.rect = visualRect(index);
    // editorEvent() is protected in RowDelegate but public in the base class; the virtual call
    // still reaches the override.
    static_cast<QAbstractItemDelegate *>(rowDelegate())->editorEvent(event, model(), option, index);
}

void RowList::focusInEvent(QFocusEvent *event)
{
    // Focus that comes back for another reason, such as the window being activated, shows no
    // outline until a key is pressed.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                      || event->reason() == Qt::ShortcutFocusReason;
    // Keys act on the current row, so one is chosen when there is none yet.
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0)
        setCurrentIndex(model()->index(0, 0));
    QListView::focusInEvent(event);
    updateHeld();
}

void RowList::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    updateHeld();
}

bool RowList::event(QEvent *event)
{
    // fitToRows() leaves visibility alone while there is no parent, so it is applied once one is
    // set.
    if (event->type() == QEvent::ParentChange)
        fitToRows();
    return QListView::event(event);
}

void RowList::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    updateSweep();
}

void RowList::hideEvent(QHideEvent *event)
{
    QListView::hideEvent(event);
    m_pointerIn = false; // a hidden list gets no leave event
    updateHeld();
    // The list no longer counts as visible here, so this stops an endless animation nobody would
    // see.
    updateSweep();
}

} // namespace quorvel
