#pragma once

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "support/scoped_env.h"
#include "testing/fed_discovery.h"

#include <QTemporaryDir>

namespace quorvel::test {

// What a controller of the window's tests stands on: settings, a report queue and reporter and
// a taskbar alert of its own in a temporary folder, a discovery fed by the test, and a receive
// port of the system's choosing, so that runs side by side never meet. A fixture derives from
// it and makes its controller over these, which then goes before them.
struct ControllerParts
{
    const ScopedEnv m_anyPort{"QUORVEL_HTTP_PORT", "0"};
    FedServices m_services;
    QTemporaryDir m_dir;
    AppSettings m_settings{m_dir.filePath(QStringLiteral("settings.ini"))};
    ErrorReportQueue m_queue{m_dir.filePath(QStringLiteral("reports.jsonl"))};
    ErrorReporter m_reporter{QStringLiteral("device"), false, m_queue, nullptr};
    TaskbarAlert m_alert;
};

} // namespace quorvel::test
