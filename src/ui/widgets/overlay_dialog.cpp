/*
 * Turns a QDialog into a child widget that covers its parent's window and paints a centred panel
 * on it. Geometry flows one way: a resize of the window reaches eventFilter, coverParent resizes
 * the dialog, and its resizeEvent has updatePanel turn panelRect() into contents margins, which
 * hold the subclass's layout. Painting and hit-testing use the same panelRect(), so what is seen,
 * laid out and clicked agree.
 */
#include "ui/widgets/overlay_dialog.h"

#include "ui/theme/app_colors.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace quorvel {

namespace {

const QColor scrim = QColor::fromRgba(0x8C050807);

} // namespace

// Any widget of the window may be passed as parent, since the dialog attaches to its top-level
// window.
OverlayDialog::OverlayDialog(QWidget *parent, qreal cornerRadius)
    : QDialog(parent ? parent->window() : nullptr)
    , m_cornerRadius(cornerRadius)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (parentWidget()) {
        setWindowFlags(Qt::Widget);
        parentWidget()->installEventFilter(this);
        // Only the geometry is set here. updatePanel must wait, because it calls panelSize, which
        // is pure virtual until the subclass is constructed.
        coverParent();
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    }
    setModal(true);
}

QRect OverlayDialog::panelRect() const
{
    if (!parentWidget())
        return rect();
    const QSize room = size().shrunkBy(QMargins(windowMargin, windowMargin, windowMargin, windowMargin));
    // The subclass is never asked about a negative room, and its answer is cut to the room. A
    // window of 1000 by 700 leaves 944 by 644; a panel of 620 by 500 then lies at 190, 100.
    const QSize panel = panelSize(room.expandedTo(QSize(0, 0))).boundedTo(room);
    return QRect(QPoint((width() - panel.width()) / 2, (height() - panel.height()) / 2), panel);
}

void OverlayDialog::updatePanel()
{
    const QRect panel = panelRect();
    // right() and bottom() name the last pixel inside, hence the - 1: with width 1000 and a panel
    // from 190 to 809, both side margins are 190.
    setContentsMargins(panel.left(), panel.top(), width() - panel.right() - 1, height() - panel.bottom() - 1);
    update();
}

void OverlayDialog::coverParent()
{
    setGeometry(parentWidget()->rect());
    raise();
}

bool OverlayDialog::event(QEvent *event)
{
    // Shown as a child, the dialog must come out on top of its siblings and hold the focus.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Show && parentWidget()) {
        coverParent();
        updatePanel();
        // Focus already inside is left alone. Otherwise it goes to the child that last asked for
        // it, perhaps before the dialog was shown, or else to the first Tab stop.
        if (!isAncestorOf(QApplication::focusWidget())) {
            if (QWidget *chosen = focusWidget())
                chosen->setFocus(Qt::OtherFocusReason);
            else
                focusNextPrevChild(true);
        }
    }
    return handled;
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        coverParent();
    return QDialog::eventFilter(watched, event);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (parentWidget())
        painter.fillRect(rect(), scrim);
    painter.setPen(QPen(AppColors::line, 1));
    painter.setBrush(AppColors::surface);
    painter.drawRoundedRect(QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius, m_cornerRadius);
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_closesOnClickOutside && !panelRect().contains(event->position().toPoint()))
        reject();
    event->accept(); // never to the window behind
}

void OverlayDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    updatePanel();
}

bool OverlayDialog::focusNextPrevChild(bool next)
{
    // Tab from the last control goes round to the first, not on into the window behind.
    QWidget *start = isAncestorOf(focusWidget()) ? focusWidget() : this;
    QWidget *candidate = start;
    // The focus chain is a ring through the whole window, so widgets outside the dialog are
    // skipped. The start is tested last, which lets a lone control keep the focus; without any Tab
    // stop the walk ends there and returns false.
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    return false;
}

} // namespace quorvel
