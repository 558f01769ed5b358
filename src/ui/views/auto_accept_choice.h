#pragma once

#include "state/app_settings.h"

#include <QWidget>

#include <array>

namespace quorvel {

class ChoiceButton;

// Whose transfers are taken without asking, as three choices under one title: ask always,
// trusted devices only, every device. It shows what the settings store holds and writes the
// user's choice there at once. everyoneNote says what choosing every device means.
class AutoAcceptChoice : public QWidget
{
public:
    AutoAcceptChoice(AppSettings &settings, const QString &everyoneNote, bool last, QWidget *parent = nullptr);

    // The choice for a mode, to read or click.
    ChoiceButton *choiceFor(AppSettings::AutoAccept mode) const;
    AppSettings::AutoAccept shownMode() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppSettings &m_settings;
    bool m_last;
    std::array<ChoiceButton *, 3> m_choices{};
};

} // namespace quorvel
