/*
 * Builds rows from child widgets for the texts and the control, while the icon and the dividing
 * line are painted straight onto the row. A wrapping subtitle and an elided path share the place
 * under the title, and setPath swaps them by hiding one. The switch row hands its switch to the
 * base row as the trailing control and forwards the toggled signal.
 */
#include "ui/widgets/settings_rows.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int iconSide = 20;

} // namespace

SettingRow::SettingRow(const QString &title, const QString &subtitle, std::optional<Icon> icon, QWidget *trailing,
                       bool last, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_last(last)
{
    auto *layout = new QHBoxLayout(this);
    // With an icon the texts start at 20 + 14 = 34, clear of the square paintEvent draws at x 0;
    // without one they start at the edge.
    layout->setContentsMargins(icon ? iconSide + 14 : 0, 14, 0, 14);
    layout->setSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    QLabel *titleLabel = plainLabel(title, appFont(13, QFont::Medium), AppColors::text);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    m_subtitle = plainLabel(subtitle, appFont(11), AppColors::textMuted);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_subtitle);
    m_path = new ElidedLabel(QString(), appFont(11), AppColors::textMuted);
    m_path->setElideMode(Qt::ElideMiddle);
    m_path->hide();
    texts->addWidget(m_path);
    layout->addLayout(texts, 1);
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
}

void SettingRow::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

void SettingRow::setPath(const QString &path)
{
    m_path->setText(path);
    m_path->show();
    m_subtitle->hide();
}

QString SettingRow::subtitle() const
{
    // isHidden tells of an explicit hide, so the choice holds even before the row is on screen,
    // when isVisible would be false for both labels.
    return m_path->isHidden() ? m_subtitle->text() : m_path->text();
}

void SettingRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_icon)
        paintIcon(painter, *m_icon, QRectF(0, (height() - iconSide) / 2.0, iconSide, iconSide), AppColors::textMuted);
    if (!m_last)
        painter.fillRect(QRectF(0, height() - 1, width(), 1), AppColors::line);
}

SettingSwitchRow::SettingSwitchRow(const QString &title, const QString &subtitle, bool value,
                                   std::function<void(bool)> onChange, std::optional<Icon> icon, bool last,
                                   QWidget *parent)
    : SettingSwitchRow(title, subtitle, new ToggleSwitch(value), std::move(onChange), icon, last, parent)
{
}

// The switch must exist before the base constructor lays it out, hence this second constructor. It
// already holds its value when toggled is connected, so the starting value never reaches onChange.
SettingSwitchRow::SettingSwitchRow(const QString &title, const QString &subtitle, ToggleSwitch *toggle,
                                   std::function<void(bool)> onChange, std::optional<Icon> icon, bool last,
                                   QWidget *parent)
    : SettingRow(title, subtitle, icon, toggle, last, parent)
    , m_switch(toggle)
{
    connect(toggle, &QAbstractButton::toggled, this, [onChange = std::move(onChange)](bool on) {
        if (onChange)
            onChange(on);
    });
}

} // namespace quorvel
