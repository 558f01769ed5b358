#pragma once

#include <QWidget>

class QLabel;
class QLayout;

namespace quorvel {

class AppController;
class AppSettings;
class AutoAcceptChoice;
class SettingRow;

// The second section: whether this device can be seen, where received files go, receiving
// without confirmation, and the transfers now arriving.
class ReceiveView : public QWidget
{
public:
    ReceiveView(AppController &controller, AppSettings &settings, bool compact, QWidget *parent = nullptr);

    bool isVisibleToPeers() const;
    QString visibilityText() const;
    QString tagText() const;
    // "{address}:{port}" of this device, what a sender types to add it by address.
    QString addressText() const;
    AutoAcceptChoice *autoAcceptChoice() const { return m_autoAccept; }

private:
    void refresh();

    AppController &m_controller;
    AppSettings &m_settings;
    class ElidedLabel *m_name = nullptr;
    QLabel *m_visibility = nullptr;
    QLayout *m_tagHolder = nullptr;
    QString m_tagText;
    SettingRow *m_address = nullptr;
    SettingRow *m_folder = nullptr;
    AutoAcceptChoice *m_autoAccept = nullptr;
};

} // namespace quorvel
