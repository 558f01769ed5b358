/*
 * Draws the app's navigation in two forms, a fixed-width column and a horizontal bar, both filled
 * from one shared table of sections. A click does no more than pass the button's section to the
 * onSelect callback; the highlight moves when the owner calls setCurrent, which goes through the
 * buttons and marks the match. The buttons paint their icon, label and focus ring by hand from
 * stored flags, so each change of a flag has to ask for a repaint. The column also shows the
 * device's name and network state, which stay blank until setDevice is called.
 */
#include "ui/widgets/nav.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/app_logo.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/panel.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

// The table is built on the first call and lives until the program ends, so callers may hold the
// reference. Its order is the order of the buttons in both the sidebar and the bottom bar.
const QList<SectionInfo> &appSections()
{
    static const QList<SectionInfo> sections = {{AppSection::send, u"Отправить"_s, Icon::arrowOutgoing},
                                                {AppSection::receive, u"Получить"_s, Icon::arrowIncoming},
                                                {AppSection::history, u"История"_s, Icon::history},
                                                {AppSection::settings, u"Настройки"_s, Icon::settings}};
    return sections;
}

BrandMark::BrandMark(bool compact, QWidget *parent)
    : QWidget(parent)
{
    // The fixed vertical policy holds the mark at its layout's height, so spare height in a column
    // goes to the stretch and not in here.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(compact ? 9 : 12);
    layout->addWidget(new QuorvelLogoPlate(compact ? 36 : 42));
    auto *words = new QVBoxLayout;
    words->setSpacing(0);
    // This stretch and its twin after the two words keep them together, centred on the plate's
    // height, instead of letting them drift apart.
    words->addStretch();
    words->addWidget(plainLabel(u"Quorvel"_s, appFont(compact ? 16 : 18, QFont::DemiBold, -0.6), AppColors::text));
    words->addWidget(plainLabel(u"SEND"_s, appFont(compact ? 8 : 10, QFont::Normal, compact ? 2.6 : 3), AppColors::textMuted));
    words->addStretch();
    layout->addLayout(words);
    layout->addStretch();
}

SectionButton::SectionButton(const SectionInfo &info, Shape shape, QWidget *parent)
    : QAbstractButton(parent)
    , m_info(info)
    , m_shape(shape)
{
    // The base class gets the label too, but paintEvent draws m_info.label: calling setText later
    // would not change what is seen.
    setText(info.label);
    setAccessibleName(info.label);
    setCursor(Qt::PointingHandCursor);
    // With Tab focus only, a mouse click selects a section without taking the focus from where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    // The sidebar fixes the height and leaves the width to the column. The bottom bar sets a floor
    // of 60, under the hinted 72, so four buttons can shrink to 240 in a narrow window but no
    // further.
    if (shape == Shape::sidebar)
        setFixedHeight(44);
    else
        setMinimumWidth(60);
}

// Changes only how the button is painted. The button is not checkable and never selects itself on
// a click.
void SectionButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

// The sidebar's 206 is its fixed width of 238 less the two layout margins of 16; its 44 repeats
// the fixed height set in the constructor.
QSize SectionButton::sizeHint() const
{
    return m_shape == Shape::sidebar ? QSize(206, 44) : QSize(72, 56);
}

void SectionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_selected ? AppColors::accent : AppColors::textMuted;
    if (m_shape == Shape::sidebar) {
        painter.setPen(m_showsFocus ? QPen(AppColors::accent, 1.5) : Qt::NoPen);
        // The colour is read as alpha, red, green, blue, so the selected fill has alpha 12 of 255
        // and only tints what lies behind it.
        painter.setBrush(m_selected ? QColor::fromRgba(0x0CB8F4CC) : Qt::transparent);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        paintIcon(painter, m_info.icon, QRectF(14, (height() - 20) / 2.0, 20, 20), color);
        painter.setFont(appFont(14, QFont::Medium));
        painter.setPen(color);
        // The text starts at 46, which is 14 + 20 for the icon and a gap of 12, and ends 24 before
        // the right edge. At width 206 that is 182, clear of the selection dot, which is centred
        // at 188 with a radius of 2.5.
        painter.drawText(QRectF(46, 0, width() - 70, height()), Qt::AlignVCenter | Qt::AlignLeft, m_info.label);
        if (m_selected)
            OnlineDot::paintDot(painter, QPointF(width() - 18, height() / 2.0), 5, AppColors::accent);
        return;
    }
    if (m_showsFocus) {
        painter.setPen(QPen(AppColors::accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4.5, 2.5, -4.5, -2.5), 10, 10);
    }
    // The icon takes 8 to 29 from the top and the label 32 to 50, which leaves 6 free at the
    // hinted height of 56. Both offsets are fixed, so a taller button gets its extra room at the
    // bottom.
    paintIcon(painter, m_info.icon, QRectF((width() - 21) / 2.0, 8, 21, 21), color);
    painter.setFont(appFont(10));
    painter.setPen(color);
    painter.drawText(QRectF(0, 32, width(), 18), Qt::AlignCenter, m_info.label);
}

// The ring is shown for focus that came by Tab or Shift+Tab. Focus given for another reason, such
// as the window becoming active again, leaves it off until the next Tab.
void SectionButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    m_showsFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void SectionButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_showsFocus = false;
    update();
}

bool SectionButton::showsFocus() const
{
    return m_showsFocus;
}

// Each button's handler holds its own copy of onSelect and of its section, so neither the argument
// nor the loop variable has to outlive the constructor. The callback is called unchecked and must
// not be empty.
Sidebar::Sidebar(AppSection current, std::function<void(AppSection)> onSelect, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(fixedWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 24, 16, 18);
    layout->setSpacing(4);
    layout->addWidget(new BrandMark(false));
    layout->addSpacing(28);
    for (const SectionInfo &info : appSections()) {
        auto *button = new SectionButton(info, SectionButton::Shape::sidebar);
        connect(button, &QAbstractButton::clicked, this, [onSelect, section = info.section] { onSelect(section); });
        layout->addWidget(button);
        m_buttons.append(button);
    }
    // The stretch takes the spare height and so pushes the device block down to the bottom margin.
    layout->addStretch();

    auto *device = new QWidget;
    auto *deviceLayout = new QHBoxLayout(device);
    deviceLayout->setContentsMargins(4, 14, 4, 0);
    deviceLayout->setSpacing(10);
    auto *monitor = new QLabel;
    monitor->setPixmap(makeIcon(Icon::monitor, AppColors::textMuted, 20).pixmap(20, 20));
    deviceLayout->addWidget(monitor, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_name = new ElidedLabel(QString(), appFont(13, QFont::Medium), AppColors::text);
    texts->addWidget(m_name);
    auto *status = new QHBoxLayout;
    status->setSpacing(0);
    m_dot = new OnlineDot(6, AppColors::accent);
    // OnlineDot fixes itself at 6 + 20 = 26 to fit its glow. This replaces that with 14 to keep
    // the status row low, so the glow is painted only up to 7 from the centre.
    m_dot->setFixedSize(14, 14);
    status->addWidget(m_dot);
    m_status = plainLabel(QString(), appFont(11), AppColors::accent);
    status->addWidget(m_status, 1);
    texts->addLayout(status);
    deviceLayout->addLayout(texts, 1);
    layout->addWidget(device);
    // Has to come after the loop above, since it walks m_buttons.
    setCurrent(current);
}

// Passing through every button also clears the old selection. The const view keeps the loop from
// detaching the shared list.
void Sidebar::setCurrent(AppSection section)
{
    for (SectionButton *button : std::as_const(m_buttons))
        button->setSelected(button->section() == section);
}

void Sidebar::setDevice(const QString &name, bool online)
{
    m_name->setText(name);
    // One colour serves both the dot and the text, so the two cannot disagree about the state.
    const QColor color = online ? AppColors::accent : AppColors::warning;
    m_dot->setColor(color);
    m_status->setText(online ? u"Виден в сети"_s : u"Нет сети"_s);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, color);
    m_status->setPalette(palette);
}

QString Sidebar::statusText() const
{
    return m_status->text();
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), AppColors::line);
    // The hairline above the device block.
    const QWidget *device = m_name->parentWidget();
    // The device block is found as the parent of the name label, so that label must stay a direct
    // child of it. Its position is read at each paint, and the line follows the layout; the
    // block's top margin of 14 keeps its content off the line.
    painter.fillRect(QRectF(16, device->y(), width() - 32, 1), AppColors::line);
}

BottomNav::BottomNav(AppSection current, std::function<void(AppSection)> onSelect, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    for (const SectionInfo &info : appSections()) {
        auto *button = new SectionButton(info, SectionButton::Shape::bottom);
        connect(button, &QAbstractButton::clicked, this, [onSelect, section = info.section] { onSelect(section); });
        // An equal stretch for each button divides the bar evenly, whatever the lengths of the
        // labels.
        layout->addWidget(button, 1);
        m_buttons.append(button);
    }
    setCurrent(current);
}

void BottomNav::setCurrent(AppSection section)
{
    for (SectionButton *button : std::as_const(m_buttons))
        button->setSelected(button->section() == section);
}

void BottomNav::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // An alpha of 0xF2, 242 of 255, lets a trace of what is behind the bar show through.
    painter.fillRect(rect(), QColor::fromRgba(0xF2131815));
    painter.fillRect(QRectF(0, 0, width(), 1), AppColors::line);
}

} // namespace quorvel
