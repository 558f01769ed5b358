#include "loop_probe.h"

#include "core/logging/app_log.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"loop"_s);

} // namespace

LoopProbe::LoopProbe(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LoopProbe::tick);
    m_clock.start();
    m_timer.start();
}

void LoopProbe::tick()
{
    const qint64 late = m_clock.restart() - intervalMs;
    if (late >= intervalMs)
        logger.debug(u"Цикл событий опоздал на %1 мс"_s.arg(late));
}

} // namespace quorvel
