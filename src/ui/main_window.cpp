/*
 * Translates the window's Qt events into signals: a close held back, activation, return from
 * minimized, a new placement and the first painted frame. Every handler but closeEvent() also
 * passes its event to QWidget.
 */
#include "ui/main_window.h"

#include "ui/theme/app_colors.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace quorvel {

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(u"Quorvel Send"_s);
    resize(initialSize);
    setMinimumSize(minimumSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::background);
    setPalette(palette);
    setAutoFillBackground(true);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_intercepted) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit focused();
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // The event holds the state before the change, so both sides can be compared: leaving
        // minimized emits restored(), while maximizing a normal window emits placementChanged()
        // alone.
        if (change->oldState().testFlag(Qt::WindowMinimized) && !isMinimized())
            emit restored();
        emit placementChanged();
    }
    QWidget::changeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Moves that come while the window is hidden are not reported as a placement.
    if (isVisible())
        emit placementChanged();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        emit placementChanged();
}

bool MainWindow::event(QEvent *event)
{
    // QWidget goes first, since the check below counts on the painting being done.
    const bool handled = QWidget::event(event);
    // An update request of the top-level window paints it and flushes it to the screen.
    if (event->type() == QEvent::UpdateRequest && !m_framed && isVisible()) {
        m_framed = true;
        // The zero delay emits the signal from a later pass of the event loop; m_framed, set just
        // before, keeps it to once per window.
        QTimer::singleShot(0, this, &MainWindow::firstFrameShown);
    }
    return handled;
}

} // namespace quorvel
