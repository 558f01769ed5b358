#pragma once

#include "state/app_controller.h"
#include "ui/theme/icons.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace quorvel {

class OnlineDot;
class ElidedLabel;

struct SectionInfo
{
    AppSection section;
    QString label;
    Icon icon;
};
// The four sections in their fixed order.
const QList<SectionInfo> &appSections();

// The plate and the words "Quorvel" / "SEND".
class BrandMark : public QWidget
{
public:
    explicit BrandMark(bool compact, QWidget *parent = nullptr);
};

// One section's button in the sidebar or the bottom bar.
class SectionButton : public QAbstractButton
{
public:
    enum class Shape { sidebar, bottom };
    SectionButton(const SectionInfo &info, Shape shape, QWidget *parent = nullptr);
    AppSection section() const { return m_info.section; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

    bool showsFocus() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    SectionInfo m_info;
    Shape m_shape;
    bool m_showsFocus = false; // reached by the keyboard, not by a click or at start
    bool m_selected = false;
};

// The wide layout's column: brand, sections and the device with its network state.
class Sidebar : public QWidget
{
public:
    static constexpr int fixedWidth = 238;
    Sidebar(AppSection current, std::function<void(AppSection)> onSelect, QWidget *parent = nullptr);
    void setCurrent(AppSection section);
    void setDevice(const QString &name, bool online);
    QString statusText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<SectionButton *> m_buttons;
    ElidedLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    OnlineDot *m_dot = nullptr;
};

// The narrow layout's bar of the four sections.
class BottomNav : public QWidget
{
    Q_OBJECT

public:
    BottomNav(AppSection current, std::function<void(AppSection)> onSelect, QWidget *parent = nullptr);
    void setCurrent(AppSection section);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<SectionButton *> m_buttons;
};

} // namespace quorvel
