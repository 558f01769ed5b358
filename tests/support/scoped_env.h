/*
 * Remembers what a variable held when the object is made and puts it back when the object goes, so
 * objects for one name must end in reverse order.
 */
#pragma once

#include <QByteArray>

#include <optional>

namespace quorvel::test {

// Sets or unsets one environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    ~ScopedEnv()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }

    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept: the name must outlive the object.
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace quorvel::test
