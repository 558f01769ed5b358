#pragma once

#include <QAbstractButton>

namespace quorvel {

// A check box or one choice of several, painted in the theme: a mark at the left, then the
// text and an optional note under it, both wrapped to the width the layout gives. Choices that
// share a parent exclude each other, as radio buttons do.
class ChoiceButton : public QAbstractButton
{
public:
    enum class Kind { check, choice };

    ChoiceButton(Kind kind, const QString &text, const QString &note = {}, QWidget *parent = nullptr);

    QString note() const { return m_note; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    static constexpr int markSide = 18;
    static constexpr int markGap = 10;
    static constexpr int padding = 6;
    static constexpr int lineGap = 2;

    int textWidth(int width) const;
    QRect textRect(int width, const QString &text, const QFont &font) const;

    Kind m_kind;
    QString m_note;
};

} // namespace quorvel
