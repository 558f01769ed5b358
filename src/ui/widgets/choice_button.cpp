/*
 * Paints a checkable button, a mark with wrapped text beside it, and tells the layout how high it
 * must be for a given width. Measuring and painting both go through textRect with the same fonts
 * and flags, so the text painted fits the height reserved for it. A change to a font, a flag or a
 * gap has to reach both sides.
 */
#include "ui/widgets/choice_button.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_style.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

#include <QPainter>

namespace quorvel {

namespace {

constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

QFont textFont()
{
    return appFont(12, QFont::Medium);
}

QFont noteFont()
{
    return appFont(11);
}

} // namespace

ChoiceButton::ChoiceButton(Kind kind, const QString &text, const QString &note, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_note(note)
{
    setText(text);
    setCheckable(true);
    // Only choices exclude their siblings; a check among them keeps its own state.
    setAutoExclusive(kind == Kind::choice);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ChoiceButton::textWidth(int width) const
{
    // What is left beside the mark: a width of 200 gives 200 - 12 - 18 - 10 = 160. The floor of 40
    // keeps the wrapping width positive when the button is squeezed.
    return std::max(40, width - padding * 2 - markSide - markGap);
}

QRect ChoiceButton::textRect(int width, const QString &text, const QFont &font) const
{
    // The 10000 is just room to wrap into; the result is only as high as the lines need.
    return QFontMetrics(font).boundingRect(QRect(0, 0, textWidth(width), 10000), textFlags, text);
}

int ChoiceButton::heightForWidth(int width) const
{
    int height = textRect(width, text(), textFont()).height();
    if (!m_note.isEmpty())
        height += lineGap + textRect(width, m_note, noteFont()).height();
    // Text lower than the mark still leaves room for it: at least 18 + 12 = 30.
    return std::max(height, markSide) + padding * 2;
}

// The extra pixel makes textWidth give the longer line plus one, so at this width neither text has
// to wrap.
QSize ChoiceButton::sizeHint() const
{
    // As wide as the text on one line, when the layout has the room.
    const int width = padding * 2 + markSide + markGap
                      + std::max(QFontMetrics(textFont()).horizontalAdvance(text()),
                                 QFontMetrics(noteFont()).horizontalAdvance(m_note))
                      + 1;
    return {width, heightForWidth(width)};
}

QSize ChoiceButton::minimumSizeHint() const
{
    // The height of the width it would like: a layout asks heightForWidth for the width it
    // gives, and a minimum taken at the narrowest width would hold the button too high.
    return {padding * 2 + markSide + markGap + 120, sizeHint().height()};
}

void ChoiceButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QColor markColor = isEnabled() ? AppColors::accent : AppColors::textFaint;
    // Inset by half the 1.5 pen, so the outline's outer edge falls exactly on the 18-pixel square.
    const QRectF mark(padding + 0.75, padding + 0.75, markSide - 1.5, markSide - 1.5);
    if (m_kind == Kind::check) {
        painter.setPen(on ? Qt::NoPen : QPen(AppColors::textMuted, 1.5));
        painter.setBrush(on ? markColor : Qt::transparent);
        painter.drawRoundedRect(mark, 5, 5);
        if (on)
            paintIcon(painter, Icon::tick, mark.adjusted(2, 2, -2, -2), AppColors::onAccent);
    } else {
        painter.setPen(QPen(on ? markColor : AppColors::textMuted, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(mark);
        if (on) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(markColor);
            painter.drawEllipse(mark.adjusted(4, 4, -4, -4));
        }
    }

    const int left = padding + markSide + markGap;
    // The text starts one pixel below the padding. QRect's bottom is its last row, hence the + 1
    // for the note: text at 7 and 16 high ends on row 22, and the note begins at 25.
    const QRect first = textRect(width(), text(), textFont()).translated(left, padding + 1);
    painter.setFont(textFont());
    painter.setPen(isEnabled() ? AppColors::text : AppColors::textMuted);
    painter.drawText(first, textFlags, text());
    if (!m_note.isEmpty()) {
        const QRect second = textRect(width(), m_note, noteFont()).translated(left, first.bottom() + 1 + lineGap);
        painter.setFont(noteFont());
        painter.setPen(AppColors::textMuted);
        painter.drawText(second, textFlags, m_note);
    }
    if (AppStyle::showsFocusRing(this))
        AppStyle::paintFocusRing(painter, QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, AppColors::accent);
}

} // namespace quorvel
