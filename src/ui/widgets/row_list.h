#pragma once

#include "ui/theme/icons.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace quorvel {

// A delegate for rows painted by hand, with small square buttons in them (cancel, open,
// remove). The buttons answer clicks, show their hover and tooltip, and keys reach them
// through RowList: each button may claim a key, and Enter or Space on a row without such a
// button runs the row's own action.
class RowDelegate : public QStyledItemDelegate
{
public:
    struct Button
    {
        QRect rect;
        Icon icon;
        QString tooltip;
        std::function<void()> press;
        QColor fill = Qt::transparent;
        std::optional<int> key = std::nullopt; // the key that presses it when its row is current
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    // The buttons of a row, placed in the row's rectangle.
    virtual QList<Button> buttons(const QRect &row, const QModelIndex &index) const;
    // Whether a click elsewhere on the row, Enter or Space does something, and doing it.
    virtual bool hasAction(const QModelIndex &index) const;
    virtual void activate(const QModelIndex &index) const;
    // The row's action bound to what the row shows now, so that a click runs it on what was
    // under the pointer when the button went down, whatever the row holds at release.
    virtual std::function<void()> actionFor(const QModelIndex &index) const;
    // Runs the action a key stands for on that row; false when it stands for none.
    bool pressKey(int key, const QRect &row, const QModelIndex &index) const;
    // A press was taken whose release has not come yet.
    bool hasPendingPress() const { return m_pressedRow.has_value(); }

protected:
    // The buttons as they look now: hovered under the cursor, darker while held.
    void paintButtons(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The outline of the current row while the list has keyboard focus.
    static void paintFocus(QPainter &painter, const QStyleOptionViewItem &option, const QRectF &box, double radius);
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    mutable std::optional<QPersistentModelIndex> m_pressedRow;
    mutable QRect m_pressedRowRect;
    mutable QRect m_pressedButton;
    mutable std::function<void()> m_pressedAction;
};

// A list of rows painted by a RowDelegate, all of one height. It either grows with its rows,
// leaving the scrolling to the page around it, or scrolls by itself above a maximum height.
// No widget is made per row: a change of the model repaints the rows it names. It says when
// the pointer or the keyboard is in it (held), so that a model can keep its rows in place.
class RowList : public QListView
{
    Q_OBJECT

public:
    // Rows are rowHeight apart, the last `gap` of each left empty as space before the next.
    RowList(RowDelegate *delegate, int rowHeight, int gap = 0, QWidget *parent = nullptr);

    // Scroll inside from this height on; without it the list is as tall as its rows.
    void setMaximumListHeight(std::optional<int> height);
    int rowHeight() const { return m_rowHeight; }
    // The phase, 0 to 1, of the sweep that shows a wait without a known end.
    double sweepPhase() const { return m_sweep.currentValue().toDouble(); }
    // The sweep runs while the list is shown and this says a row needs it.
    void setNeedsSweep(std::function<bool()> needsSweep);
    // Starts or stops the sweep as the rows now need it.
    void updateSweep();
    // The current row is outlined only when the list was reached by the keyboard.
    bool showsFocus() const { return hasFocus() && m_keyboardFocus; }
    bool isHeld() const { return m_held; }

signals:
    void heldChanged(bool held);

public:

    void setModel(QAbstractItemModel *model) override;
    // A list that grows with its rows brings a row into view by scrolling the page around it.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fitToRows();
    void updateHeld();
    RowDelegate *rowDelegate() const;

    int m_rowHeight;
    int m_gap;
    std::optional<int> m_maximumHeight;
    std::function<bool()> m_needsSweep;
    QVariantAnimation m_sweep;
    QPersistentModelIndex m_hovered;
    bool m_keyboardFocus = false;
    bool m_pointerIn = false;
    bool m_held = false;
};

} // namespace quorvel
