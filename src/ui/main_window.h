#pragma once

#include <QWidget>

namespace quorvel {

// The program's one window. While close interception is on, the close button asks instead
// of closing: closeRequested() is emitted and the window stays.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize initialSize{980, 860};
    static constexpr QSize minimumSize{720, 620};

    explicit MainWindow(QWidget *parent = nullptr);

    void setCloseIntercepted(bool intercepted) { m_intercepted = intercepted; }
    bool isCloseIntercepted() const { return m_intercepted; }

signals:
    void closeRequested();
    void focused();
    void restored();
    // The first frame has been drawn.
    void firstFrameShown();
    // Moved, resized, maximised or brought back to normal.
    void placementChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool m_intercepted = false;
    bool m_framed = false;
};

} // namespace quorvel
