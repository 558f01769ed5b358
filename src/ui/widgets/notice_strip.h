#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvel {

// The floating strip at the bottom of the window that shows one notice at a time. A strip
// with an action stays until closed or used; one without hides itself after four seconds.
// A new notice takes the place of the one shown.
class NoticeStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int displayMs = 4000;

    explicit NoticeStrip(QWidget *parent);

    struct Action
    {
        QString label;
        std::function<void()> run;
    };
    void showNotice(const QString &message, bool isError, std::optional<Action> action = std::nullopt);
    QString message() const;
    bool hasAction() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QLabel *m_text = nullptr;
    QPushButton *m_action = nullptr;
    QPushButton *m_close = nullptr;
    QColor m_fill;
    QTimer m_hide;
    std::function<void()> m_run;
};

} // namespace quorvel
