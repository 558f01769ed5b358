/*
 * Runs a program as a child process and turns its standard output into a list of JSON events that
 * a test can search. Output is gathered as it arrives, cut at the newlines and parsed, and lookups
 * read the resulting list. Reading hangs on a Qt signal, so new events appear only while an event
 * loop or a wait on the process runs.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <QList>
#include <QProcess>

#include <functional>
#include <optional>

namespace quorvel::test {

// A run of the command line on this host, printing one JSON object per line; each is kept, in
// the order they came. Killed, if still running, when it goes.
class CliProcess
{
public:
    using Json = nlohmann::ordered_json;

    CliProcess()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { readLines(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~CliProcess() { kill(); }
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    QProcess &process() { return m_process; }
    const QList<Json> &events() const { return m_events; }
    std::optional<Json> find(const std::function<bool(const Json &)> &match) const
    {
        for (const Json &event : m_events) {
            if (match(event))
                return event;
        }
        return std::nullopt;
    }

    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    void readLines()
    {
        m_partial += m_process.readAllStandardOutput();
        qsizetype end;
        // A read may end inside a line: after {"a":1}, a newline and {"b" one event is added, and
        // {"b" stays for the next read.
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QByteArray line = m_partial.left(end);
            m_partial.remove(0, end + 1);
            // Parsed without exceptions; a line that isn't JSON is dropped.
            Json parsed = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (!parsed.is_discarded())
                m_events.append(std::move(parsed));
        }
    }

    QProcess m_process;
    QByteArray m_partial;
    QList<Json> m_events;
};

} // namespace quorvel::test
