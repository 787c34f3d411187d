// SPDX-License-Identifier: Apache-2.0
// Bounded turns of the event loop.
#include "EventPump.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
// A turn can hand work to the next one (a write is flushed a turn after it is made), so a single
// empty turn does not yet mean the sockets are done.
constexpr int QuietTurns = 2;
constexpr int SettleLimitMs = 500;
}  // namespace

void EventPump::settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const QDeadlineTimer limit(SettleLimitMs);
    int quiet = 0;
    while (quiet < QuietTurns && !limit.hasExpired())
        quiet = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : quiet + 1;
}

bool EventPump::waitUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer limit(ms);
    QTimer wake;
    wake.setSingleShot(true);
    QEventLoop loop;
    while (!done()) {
        if (limit.hasExpired())
            return false;
        // The timer is the bound: waiting for more events returns by the time it fires.
        wake.start(std::max(1, int(limit.remainingTime())));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
