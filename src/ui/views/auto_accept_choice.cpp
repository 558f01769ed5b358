/*
 * Shows the automatic acceptance mode as three choice buttons backed by the settings. A click only
 * writes the mode to AppSettings; its changed signal then leads to refresh, which checks the
 * matching button. Changes made elsewhere arrive by the same path, so the store stays the one
 * source of the mode.
 */
#include "ui/views/auto_accept_choice.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/choice_button.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

using Mode = AppSettings::AutoAccept;

// The order ties three arrays together: texts and m_choices use the same indexes, so a new or
// moved mode must change in each of them.
constexpr std::array modes{Mode::ask, Mode::trustedOnly, Mode::everyone};

} // namespace

AutoAcceptChoice::AutoAcceptChoice(AppSettings &settings, const QString &everyoneNote, bool last, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_last(last)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 10);
    layout->setSpacing(2);
    QLabel *title = plainLabel(u"Принимать без подтверждения"_s, appFont(13, QFont::Medium), AppColors::text);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(4);

    const std::array<std::pair<QString, QString>, 3> texts{{
        {u"Спрашивать всегда"_s, u"Каждый запрос покажется вам, и решите вы."_s},
        {u"Без подтверждения — только от доверенных устройств"_s,
         u"Доверенные — те, чей код вы сверили и отметили в запросе. Остальных спросим."_s},
        {u"Без подтверждения — от всех устройств"_s, everyoneNote},
    }};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto *choice = new ChoiceButton(ChoiceButton::Kind::choice, texts[i].first, texts[i].second);
        m_choices[i] = choice;
        // mode is captured by value, so each button keeps its own after the loop moves on.
        connect(choice, &ChoiceButton::clicked, this, [this, mode = modes[i]] { m_settings.setAutoAcceptMode(mode); });
        layout->addWidget(choice);
    }

    connect(&m_settings, &AppSettings::changed, this, &AutoAcceptChoice::refresh);
    refresh();
}

ChoiceButton *AutoAcceptChoice::choiceFor(AppSettings::AutoAccept mode) const
{
    // The mode's position in modes is its button's index, so trustedOnly gives 1. A mode passed
    // here must be listed there.
    return m_choices[static_cast<std::size_t>(std::find(modes.begin(), modes.end(), mode) - modes.begin())];
}

AppSettings::AutoAccept AutoAcceptChoice::shownMode() const
{
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (m_choices[i]->isChecked())
            return modes[i];
    }
    // With no button checked, the answer is the mode that asks.
    return Mode::ask;
}

void AutoAcceptChoice::refresh()
{
    ChoiceButton *current = choiceFor(m_settings.autoAcceptMode());
    if (!current->isChecked())
        current->setChecked(true); // the others of the group let go by themselves
}

void AutoAcceptChoice::paintEvent(QPaintEvent *)
{
    // A line one pixel high along the bottom edge parts this row from the next, so the last row
    // goes without.
    if (!m_last)
        QPainter(this).fillRect(QRectF(0, height() - 1, width(), 1), AppColors::line);
}

} // namespace quorvel
