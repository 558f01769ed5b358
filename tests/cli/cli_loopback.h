#pragma once

#include "cli/cli_process.h"
#include "cli/program_environment.h"
#include "cli/program_events.h"

#include "core/models/device.h"
#include "support/wait.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvel::test {

// Runs of quorvel-send's command line on this host alone, as users run it but for two things:
// each listens on a port of the system's choosing, and its discovery touches no network and
// hears only the devices the test lists (the instrumented program's QUORVEL_TEST_HEARD; the
// program users get would start the real discovery, so it is never run here).
class CliLoopbackTest : public testing::Test
{
protected:
    // quorvel-send run with its own home (settings, log, journal); a number may run several
    // times in turn, keeping its home.
    CliProcess &run(int number, const QString &name, const QStringList &arguments, const QList<RemoteDevice> &heard = {},
                    const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment =
            programEnvironment(m_dir.filePath(QStringLiteral("home") + QString::number(number)), name);
        environment.insert(QStringLiteral("QUORVEL_HTTP_PORT"), QStringLiteral("0"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        environment.insert(QStringLiteral("QUORVEL_TEST_HEARD"), heardJson(heard));

        auto &program = *m_programs.emplace_back(std::make_unique<CliProcess>());
        program.process().setProcessEnvironment(environment);
        program.process().start(QStringLiteral(QUORVEL_INSTRUMENTED_PATH), arguments);
        return program;
    }

    // "Alpha" receiving into inbox(); ready when this returns.
    CliProcess &receiver(const QStringList &extra = {})
    {
        QProcessEnvironment id;
        id.insert(QStringLiteral("QUORVEL_DEVICE_ID"), QStringLiteral("alpha-id"));
        CliProcess &program = run(1, QStringLiteral("Alpha"),
                                  QStringList{QStringLiteral("receive"), QStringLiteral("--json"), QStringLiteral("--dir"),
                                              inbox()} + extra,
                                  {}, id);
        EXPECT_TRUE(waitUntil([&program] { return hasEvent(program, "ready"); }, 8000));
        m_receiverPort = program.find([](const Json &e) { return e["event"] == "ready"; })
                             .value_or(Json::object())
                             .value("port", 0);
        return program;
    }

    // The receiver as discovery would list it.
    RemoteDevice heardAlpha() const
    {
        return RemoteDevice{QStringLiteral("alpha-id"), QStringLiteral("Alpha"), QStringLiteral("127.0.0.1"),
                            m_receiverPort, QStringLiteral("linux"), {}};
    }
    QString receiverAddress() const { return QStringLiteral("127.0.0.1:") + QString::number(m_receiverPort); }

    int exitCodeOf(CliProcess &program, int limitMs = 20000)
    {
        waitUntil([&program] { return program.process().state() == QProcess::NotRunning; }, limitMs);
        EXPECT_EQ(program.process().state(), QProcess::NotRunning);
        return program.process().exitCode();
    }

    QString inbox() const { return m_dir.filePath(QStringLiteral("inbox")); }
    QString outbox() const { return m_dir.filePath(QStringLiteral("outbox")); }

    QTemporaryDir m_dir;

private:
    static QString heardJson(const QList<RemoteDevice> &heard)
    {
        Json list = Json::array();
        for (const RemoteDevice &device : heard) {
            list.push_back({{"id", device.id.toStdString()}, {"name", device.name.toStdString()},
                            {"address", device.address.toStdString()}, {"port", device.port},
                            {"os", device.os.toStdString()}});
        }
        return QString::fromStdString(list.dump());
    }

    int m_receiverPort = 0;
    std::vector<std::unique_ptr<CliProcess>> m_programs;
};

} // namespace quorvel::test
