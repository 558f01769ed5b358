#pragma once

#include <QColor>
#include <QMargins>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace quorvel {

// A card: radius 24, the surface fill and a 1 px border that animates over 180 ms when its
// colour changes.
class Panel : public QWidget
{
public:
    static constexpr int borderAnimationMs = 180;

    Panel(QWidget *child, QMargins padding, std::optional<QColor> border = std::nullopt, QWidget *parent = nullptr);

    void setBorderColor(std::optional<QColor> border);
    QColor borderColor() const { return m_border; }
    const QVariantAnimation &borderAnimation() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_border;
    QColor m_target;
    QVariantAnimation m_animation;
};

// A panel's title row: the title, and a tag closing the row when there is one.
class PanelLabel : public QWidget
{
public:
    explicit PanelLabel(const QString &title, const std::optional<QString> &tag = std::nullopt, QWidget *parent = nullptr);
    // Changes the text of the tag given at construction.
    void setTag(const QString &tag);

private:
    class Tag *m_tag = nullptr;
};

// A pill label; a live one starts with a glowing dot.
class Tag : public QWidget
{
public:
    Tag(const QString &text, bool live, QWidget *parent = nullptr);
    void setText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_live;
};

// A filled dot with a soft glow of its own colour.
class OnlineDot : public QWidget
{
public:
    OnlineDot(int diameter, QColor color, QWidget *parent = nullptr);
    void setColor(QColor color);
    static void paintDot(QPainter &painter, QPointF center, double diameter, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_diameter;
    QColor m_color;
};

// The eyebrow, title and lede that open every view.
class ViewHeading : public QWidget
{
public:
    ViewHeading(const QString &eyebrow, const QString &title, const QString &lede, QWidget *parent = nullptr);
};

// The text of an empty list, centred in generous space.
class EmptyState : public QWidget
{
public:
    explicit EmptyState(const QString &text, QWidget *parent = nullptr);
};

} // namespace quorvel
