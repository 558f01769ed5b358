#pragma once

#include "ui/views/desktop_hooks.h"

#include <QWidget>

class QLineEdit;

namespace quorvel {

class AppController;
class AppSettings;
class AutoAcceptChoice;
class NetworkCheckDialog;
class SettingRow;
class SettingSwitchRow;
class ToggleSwitch;

// The fourth section: the device's name, the save folder, the tray behaviour, starting with
// the system, receiving
// without confirmation, error reports, the log and the privacy page.
class SettingsView : public QWidget
{
public:
    static constexpr int maxNameLength = 40;

    SettingsView(AppController &controller, AppSettings &settings, bool compact, DesktopHooks hooks,
                 QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    void saveName();
    void chooseSaveDirectory();
    void openPrivacyPolicy();
    NetworkCheckDialog *openNetworkCheck();
    QString saveFolderShown() const;
    AutoAcceptChoice *autoAcceptChoice() const { return m_autoAccept; }

private:
    // The two panels, made once by the constructor.
    QWidget *devicePanel();
    QWidget *receivingPanel();
    void refresh();
    // Written to the system at once; the toggle goes back when the system refuses.
    SettingSwitchRow *startWithSystemRow();

    AppController &m_controller;
    AppSettings &m_settings;
    DesktopHooks m_hooks;
    QLineEdit *m_name = nullptr;
    SettingRow *m_folder = nullptr;
    ToggleSwitch *m_tray = nullptr;
    AutoAcceptChoice *m_autoAccept = nullptr;
    ToggleSwitch *m_reports = nullptr;
};

} // namespace quorvel
