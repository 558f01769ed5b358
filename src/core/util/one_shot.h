#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvel {

// A boolean answer that arrives once, later: a decision on a request, the outcome of a
// connection attempt. The first complete() or fail() wins; later ones are ignored.
class OneShotResult : public QObject
{
    Q_OBJECT

public:
    void complete(bool value);
    void fail(QString error);

    bool isDone() const { return m_value.has_value() || m_error.has_value(); }
    std::optional<bool> value() const { return m_value; }
    std::optional<QString> error() const { return m_error; }

signals:
    void finished();

private:
    std::optional<bool> m_value;
    std::optional<QString> m_error;
};

// Waits until result is done or limit has passed; true when it is done.
QCoro::Task<bool> waitFor(std::shared_ptr<OneShotResult> result, std::chrono::milliseconds limit);

} // namespace quorvel
