#pragma once

#include "ui/theme/icons.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class ToggleSwitch;

// One settings row: an optional icon, the title over the subtitle, and a control at the end.
// Rows are divided by a hairline that the last one leaves out.
class SettingRow : public QWidget
{
public:
    SettingRow(const QString &title, const QString &subtitle, std::optional<Icon> icon, QWidget *trailing,
               bool last, QWidget *parent = nullptr);
    bool isLast() const { return m_last; }
    void setSubtitle(const QString &subtitle);
    // Shows a path instead of the subtitle: one line, cut in the middle when long.
    void setPath(const QString &path);
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<Icon> m_icon;
    bool m_last;
    QLabel *m_subtitle = nullptr;
    class ElidedLabel *m_path = nullptr;
};

// A settings row whose control is a switch; a change calls onChange with the new value.
class SettingSwitchRow : public SettingRow
{
public:
    SettingSwitchRow(const QString &title, const QString &subtitle, bool value, std::function<void(bool)> onChange,
                     std::optional<Icon> icon = std::nullopt, bool last = false, QWidget *parent = nullptr);
    ToggleSwitch *toggle() const { return m_switch; }

private:
    SettingSwitchRow(const QString &title, const QString &subtitle, ToggleSwitch *toggle,
                     std::function<void(bool)> onChange, std::optional<Icon> icon, bool last, QWidget *parent);
    ToggleSwitch *m_switch;
};

} // namespace quorvel
