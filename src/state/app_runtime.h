#pragma once

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_report_sender.h"
#include "core/reporting/error_reporter.h"
#include "core/security/device_key.h"
#include "core/security/key_pins.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"

#include <memory>

namespace quorvel {

// The long-lived objects of one run, made in the order the start-up needs them: the log
// attached to its folder, the settings loaded, the error reporter built (not started), the
// saved device name in effect, the device's key loaded or made and the peers' pinned keys,
// the taskbar alert and the controller. The window and the command line both start from
// here; nothing of the network exists until the controller's init.
class AppRuntime
{
public:
    explicit AppRuntime(std::unique_ptr<TaskbarWindow> taskbarWindow = nullptr, ControllerOptions options = {});
    ~AppRuntime();

    AppSettings &settings() { return *m_settings; }
    ErrorReporter &reporter() { return *m_reporter; }
    TaskbarAlert &taskbarAlert() { return *m_taskbarAlert; }
    const DeviceKey &deviceKey() const { return m_deviceKey; }
    KeyPins &keyPins() { return *m_keyPins; }
    AppController &controller() { return *m_controller; }

    // The controller's shutdown, then the log file is closed.
    QCoro::Task<> shutdown();

private:
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ErrorReportQueue> m_queue;
    std::unique_ptr<ErrorReportSender> m_sender;
    std::unique_ptr<ErrorReporter> m_reporter;
    DeviceKey m_deviceKey;
    std::unique_ptr<KeyPins> m_keyPins;
    std::unique_ptr<TaskbarAlert> m_taskbarAlert;
    std::unique_ptr<AppController> m_controller;
};

} // namespace quorvel
