/*
 * Builds the objects of one run and lends the earlier ones to the later by reference or raw
 * pointer: queue and sender to the reporter, pins to the transfer security, reporter, settings and
 * alert to the controller. The members are declared in that same order, so destruction runs
 * backwards and the controller goes before what it borrows.
 */
#include "state/app_runtime.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

// Gives null when the environment names no endpoints; the reporter is then built with a null
// sender.
std::unique_ptr<ErrorReportSender> reportSender()
{
    const std::optional<ReportEndpoints> endpoints = ReportEndpoints::fromEnvironment();
    if (!endpoints)
        return nullptr;
    return std::make_unique<ErrorReportSender>(*endpoints, std::chrono::seconds(20), [](const QString &text) {
        AppLog::instance().info(u"report"_s, text);
    });
}

} // namespace

AppRuntime::AppRuntime(std::unique_ptr<TaskbarWindow> taskbarWindow, ControllerOptions options)
{
    AppLog::instance().attachFile(AppConfig::logDirectory());
    logger.info(u"=== Quorvel Send запускается ==="_s);

    m_settings = std::make_unique<AppSettings>(AppSettings::storeFileFromEnvironment());
    m_settings->load();

    m_queue = std::make_unique<ErrorReportQueue>(QDir(AppConfig::logDirectory()).filePath(u"error-reports.jsonl"_s),
                                                 [](const QString &text) { AppLog::instance().warning(u"report"_s, text); });
    m_sender = reportSender();
    m_reporter = std::make_unique<ErrorReporter>(m_settings->deviceId(), m_settings->errorReports(), *m_queue,
                                                 m_sender.get());

    AppConfig::userDeviceName = m_settings->deviceName();
    m_deviceKey = DeviceKey::loadOrCreate(AppConfig::deviceKeyFile(), AppConfig::deviceCertificateFile());
    m_keyPins = std::make_unique<KeyPins>(AppConfig::keyPinsFile());
    // Security the caller already turned on is kept, and without a device key the options stay as
    // they were given.
    if (!m_deviceKey.isNull() && !options.transfer.security.isOn())
        options.transfer.security = TransferSecurity{m_deviceKey.tlsConfiguration(), m_deviceKey.fingerprint(), m_keyPins.get()};
    m_taskbarAlert = std::make_unique<TaskbarAlert>(std::move(taskbarWindow));
    m_controller = std::make_unique<AppController>(*m_reporter, *m_settings, *m_taskbarAlert, std::move(options));
}

AppRuntime::~AppRuntime() = default;

QCoro::Task<> AppRuntime::shutdown()
{
    QCoro::Task<> stopping = m_controller->shutdown();
    // The log is closed after the wait, so what the controller logs while stopping still reaches
    // the file.
    co_await stopping;
    AppLog::instance().dispose();
}

} // namespace quorvel
