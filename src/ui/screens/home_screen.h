/*
 * Declares the widget that fills the window, together with the state it last showed. The public
 * accessors return stored members and compute nothing, so a caller sees the last value written,
 * not a fresh one. The controller and the settings are held by reference, so both must outlive the
 * widget.
 */
#pragma once

#include "state/app_controller.h"
#include "ui/views/desktop_hooks.h"
#include "ui/widgets/incoming_request_dialog.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class AppSettings;
class BottomNav;

class NoticeStrip;
class PromoBanner;
class Sidebar;

// The window's only screen: the sidebar (from a width of 850) or the bottom bar, the top
// bar with the network state, the warning strip, the current section, the banner, notice
// strips, and one incoming request dialog at a time.
class HomeScreen : public QWidget
{
public:
    static constexpr int wideFrom = 850;

    HomeScreen(AppController &controller, AppSettings &settings, DesktopHooks hooks, QWidget *parent = nullptr);
    ~HomeScreen() override;

    AppSection section() const { return m_section; }
    void selectSection(AppSection section);
    bool isWide() const { return m_wide; }
    QWidget *currentView() const { return m_view; }
    NoticeStrip *notices() const { return m_notices; }
    IncomingRequestDialog *openDialog() const { return m_dialog; }
    QString warningShown() const { return m_warningText; }
    QString topBarStatus() const { return m_statusText; }
    Sidebar *sidebar() const { return m_sidebar; }
    PromoBanner *banner() const { return m_banner; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Mode { fatal, starting, running };

    void buildFrame();
    void buildContent();
    void refresh();
    void showNotice(const UiNotice &notice);
    void maybeOpenDialog();
    void closeWithdrawnDialog();
    Mode mode() const;
    std::optional<QString> warningText() const;
    // Derived from warningText() at each call, so there is no second flag to keep in step with it.
    // Only has_value() counts: a present but empty string still means offline.
    bool online() const { return !warningText().has_value(); }

    AppController &m_controller;
    AppSettings &m_settings;
    DesktopHooks m_hooks;
    AppSection m_section = AppSection::send;
    bool m_wide = true;
    bool m_framed = false;
    bool m_promoClosed = false;
    bool m_dialogOpen = false;
    Mode m_mode = Mode::starting;

    QVBoxLayout *m_root = nullptr;
    Sidebar *m_sidebar = nullptr;
    BottomNav *m_bottomNav = nullptr;
    QWidget *m_contentHost = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_topBar = nullptr;
    // Holds no value until first assigned, a third state distinct from both true and false.
    std::optional<bool> m_topBarOnline;
    QWidget *m_warning = nullptr;
    QWidget *m_view = nullptr;
    PromoBanner *m_banner = nullptr;
    NoticeStrip *m_notices = nullptr;
    // A QPointer turns null by itself when the dialog is destroyed, so openDialog() then returns
    // null. The raw widget pointers above have no such guard.
    QPointer<IncomingRequestDialog> m_dialog;
    QString m_warningText;
    QString m_statusText;
};

} // namespace quorvel
