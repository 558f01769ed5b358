/*
 * Flashes the taskbar button through a replaceable window object. alert() loads the window's
 * functions, finds the window, brings back a hidden button and only then flashes; a step that
 * fails ends the attempt. A failed load is remembered until setWindow(), while a failed search is
 * repeated at the next alert.
 */
#include "state/taskbar_alert.h"

#include "core/logging/app_log.h"

#include <QStringBuilder>

#include <exception>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"taskbar"_s);

} // namespace

TaskbarAlert::TaskbarAlert(std::unique_ptr<TaskbarWindow> window)
    : m_window(std::move(window))
{
}

void TaskbarAlert::setWindow(std::unique_ptr<TaskbarWindow> window)
{
    // The flags describe the window being replaced, so all are reset; stop() then does nothing
    // until a new alert flashes.
    m_window = std::move(window);
    m_loaded = false;
    m_loadFailed = false;
    m_found = false;
    m_flashing = false;
}

bool TaskbarAlert::load()
{
    if (m_loaded)
        return true;
    if (m_loadFailed || !m_window)
        return false;
    if (const std::optional<QString> failure = m_window->load()) {
        m_loadFailed = true;
        logger.warning(u"user32.dll недоступна — мерцания не будет"_s, *failure);
        return false;
    }
    m_loaded = true;
    return true;
}

bool TaskbarAlert::findWindow()
{
    if (m_found)
        return true;
    try {
        m_found = m_window->find();
    } catch (const std::exception &error) {
        logger.warning(u"Поиск окна приложения не удался"_s, QString::fromUtf8(error.what()));
        return false;
    }
    if (!m_found)
        logger.warning(u"Окно приложения не найдено — мерцать нечем"_s);
    return m_found;
}

bool TaskbarAlert::flash(bool start)
{
    try {
        m_window->flash(start);
        return true;
    } catch (const std::exception &error) {
        logger.warning(u"Не удалось мигнуть кнопкой в панели задач"_s, QString::fromUtf8(error.what()));
        return false;
    }
}

void TaskbarAlert::alert(const QString &reason)
{
    // load() comes first: it also rejects a missing window, which findWindow() would dereference.
    if (!load() || !findWindow())
        return;
    try {
        const bool visible = m_window->isVisible();
        if (visible && !m_window->isMinimized() && m_window->isForeground())
            return; // the user is looking at the window
        if (!visible) {
            // A hidden window has no taskbar button to flash, so this must precede flash().
            m_window->showMinimizedWithoutActivating();
            logger.info(u"Окно было спрятано в трей — вернули кнопку в панель задач"_s);
        }
    } catch (const std::exception &error) {
        logger.warning(u"Не удалось мигнуть кнопкой в панели задач"_s, QString::fromUtf8(error.what()));
        return;
    }
    if (flash(true)) {
        // Set only after a successful call, so stop() has nothing to undo after a failed one.
        m_flashing = true;
        logger.info(u"Мерцание в панели задач: "_s % reason);
    }
}

void TaskbarAlert::stop()
{
    if (!m_flashing)
        return;
    // Cleared before the call, so a failing stop is logged once and not repeated.
    m_flashing = false;
    if (m_loaded && m_found)
        flash(false);
}

} // namespace quorvel
