/*
 * Adds or removes the program's start entry through the platform's autostart calls, and stores the
 * choice only after they succeed. A failure comes back as text and is logged with the entry's
 * location. The renewal reads the setting but never writes it, so a failed renewal leaves the
 * choice on.
 */
#include "state/start_with_system.h"

#include "core/logging/app_log.h"
#include "platform/autostart.h"
#include "state/app_settings.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"settings"_s);

} // namespace

bool changeStartWithSystem(AppSettings &settings, bool on, const QString &program)
{
    const std::optional<QString> failure = on ? autostart::enable(program) : autostart::disable();
    if (failure) {
        logger.warning(on ? u"Не удалось включить запуск вместе с системой"_s : u"Не удалось выключить запуск вместе с системой"_s,
                       autostart::location() + u": "_s + *failure);
        return false;
    }
    logger.info((on ? u"Запуск вместе с системой записан: "_s : u"Запуск вместе с системой убран: "_s)
                + autostart::location());
    settings.setStartWithSystem(on);
    return true;
}

void renewStartWithSystem(const AppSettings &settings, const QString &program)
{
    // With the setting off, an entry that exists all the same is left alone, not removed.
    if (!settings.startWithSystem())
        return;
    if (const std::optional<QString> failure = autostart::enable(program))
        logger.warning(u"Не удалось обновить запуск вместе с системой"_s, autostart::location() + u": "_s + *failure);
}

} // namespace quorvel
