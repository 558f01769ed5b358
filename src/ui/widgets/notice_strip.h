#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvel {

// The floating strip at the bottom of the content area that shows one notice at a time. A
// strip with an action stays until closed or used; one without hides itself after four
// seconds. A new notice takes the place of the one shown. It slides up and fades in, unless
// the system asks for less motion.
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
    // Where the strip floats, in its parent's coordinates: it is centred along the bottom of
    // that area, 16 above its edge. The whole parent unless told.
    void setArea(std::function<QRect()> area);
    // A place the strip must not cover when it appears (the primary action), or nothing: the
    // strip then floats just above it.
    void setKeepClearOf(std::function<std::optional<QRect>()> place);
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
    std::function<QRect()> m_area;
    std::function<std::optional<QRect>()> m_keepClear;
    QVariantAnimation m_entrance;
    bool m_motionAllowed;
};

} // namespace quorvel
