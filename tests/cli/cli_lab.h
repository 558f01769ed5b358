#pragma once

#include "cli/program_environment.h"
#include "cli/program_events.h"
#include "discovery/lab_fixture.h"

#include "support/random_files.h"
#include "support/wait.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace quorvel::test {

// Hosts of a private network each running quorvel-send, as users run it.
class CliLabTest : public LabTest
{
protected:
    // One host running quorvel-send (or program) with its own home (settings, log, journal); a
    // host number may run several programs in turn, keeping its home.
    lab::LabHost &run(int number, const QString &name, const QStringList &arguments,
                      const QProcessEnvironment &extra = {}, const QString &program = QStringLiteral(QUORVEL_SEND_PATH))
    {
        QProcessEnvironment environment =
            programEnvironment(m_dir.filePath(QStringLiteral("home") + QString::number(number)), name);
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        return lab().startHost(number, program, arguments, environment);
    }

    // "Alpha" on host 1, receiving into inbox(); ready when this returns.
    lab::LabHost &receiver(const QStringList &extra = {}, const QProcessEnvironment &environment = {})
    {
        lab::LabHost &host = run(1, QStringLiteral("Alpha"),
                                 QStringList{QStringLiteral("receive"), QStringLiteral("--json"), QStringLiteral("--dir"),
                                             inbox()} + extra,
                                 environment);
        EXPECT_TRUE(waitUntil([&host] { return hasEvent(host, "ready"); }, 8000));
        return host;
    }

    int exitCodeOf(lab::LabHost &host, int limitMs = 20000)
    {
        waitUntil([&host] { return host.process().state() == QProcess::NotRunning; }, limitMs);
        EXPECT_EQ(host.process().state(), QProcess::NotRunning);
        return host.process().exitCode();
    }

    QString inbox() const { return m_dir.filePath(QStringLiteral("inbox")); }
    QString outbox() const { return m_dir.filePath(QStringLiteral("outbox")); }

    QTemporaryDir m_dir;
};

} // namespace quorvel::test
