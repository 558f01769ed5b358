#pragma once

#include <QDialog>

namespace quorvel {

// A dialog drawn inside its parent's window as one rounded panel over the window's dimmed
// content, instead of a window of its own: no frame or title bar from the system, and rounded
// corners that blend with what lies behind them whether or not the desktop composites windows.
// It covers the whole window and takes every click, and Tab stays within it, so the window
// behind is out of reach while it is open. Without a parent it is a frameless window the size
// of its panel (tests and renderers).
//
// Subclasses lay out their content on the dialog itself; the content margins keep it inside
// the panel.
class OverlayDialog : public QDialog
{
public:
    // The least room kept between the panel and the window's edges.
    static constexpr int windowMargin = 28;

    OverlayDialog(QWidget *parent, qreal cornerRadius);

    // Where the panel lies within the dialog.
    QRect panelRect() const;

protected:
    // The panel's size for the room the window leaves it (the window less its margins).
    virtual QSize panelSize(QSize room) const = 0;
    // A click beside the panel closes the dialog (as closing does) instead of being ignored.
    void setClosesOnClickOutside(bool closes) { m_closesOnClickOutside = closes; }
    // The panel's size has to be asked again (its content changed).
    void updatePanel();

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void coverParent();

    qreal m_cornerRadius;
    bool m_closesOnClickOutside = false;
};

} // namespace quorvel
