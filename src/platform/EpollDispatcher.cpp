// SPDX-License-Identifier: Apache-2.0
// epoll_wait() and an eventfd as a Qt event loop, on Linux; elsewhere create() declines.
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QVarLengthArray>
#include <limits>

#if defined(Q_OS_LINUX)
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#endif

namespace {
qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

// What one pass hands out at most; the rest stay ready for the next pass, level-triggered.
constexpr int EventsPerPass = 256;
}  // namespace

EpollDispatcher *EpollDispatcher::create()
{
#if defined(Q_OS_LINUX)
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
        return nullptr;
    const int waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = waker;
    if (waker < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, waker, &event) != 0) {
        if (waker >= 0)
            ::close(waker);
        ::close(poller);
        return nullptr;
    }
    return new EpollDispatcher(poller, waker);
#else
    return nullptr;
#endif
}

bool EpollDispatcher::installForMainThread()
{
    EpollDispatcher *loop = create();
    if (loop)
        QCoreApplication::setEventDispatcher(loop);
    return loop != nullptr;
}

EpollDispatcher::EpollDispatcher(int poller, int waker) : poller_(poller), waker_(waker) {}

EpollDispatcher::~EpollDispatcher()
{
#if defined(Q_OS_LINUX)
    ::close(waker_);
    ::close(poller_);
#endif
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int descriptor = int(notifier->socket());
    Watch &watch = watches_[descriptor];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    updateWatch(descriptor);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int descriptor = int(notifier->socket());
    const auto found = watches_.find(descriptor);
    if (found == watches_.end())
        return;
    for (QSocketNotifier **slot : {&found->read, &found->write, &found->exception}) {
        if (*slot == notifier)
            *slot = nullptr;
    }
    updateWatch(descriptor);
}

// One epoll entry per descriptor, asking for what its notifiers want; none left: no entry.
void EpollDispatcher::updateWatch(int descriptor)
{
#if defined(Q_OS_LINUX)
    const auto found = watches_.find(descriptor);
    epoll_event event{};
    event.data.fd = descriptor;
    if (found != watches_.end()) {
        event.events = (found->read ? quint32(EPOLLIN) : 0u) | (found->write ? quint32(EPOLLOUT) : 0u) |
                       (found->exception ? quint32(EPOLLPRI) : 0u);
    }
    if (event.events == 0) {
        if (found != watches_.end())
            watches_.erase(found);
        // A descriptor closed before its notifier went has already left the set by itself.
        ::epoll_ctl(poller_, EPOLL_CTL_DEL, descriptor, &event);
        return;
    }
    if (::epoll_ctl(poller_, EPOLL_CTL_MOD, descriptor, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, descriptor, &event);
#else
    Q_UNUSED(descriptor);
#endif
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject *object)
{
    Timer &timer = timers_[timerId];
    timer.object = object;
    timer.interval = qMax<qint64>(0, interval);
    timer.type = timerType;
    timer.running = false;
    schedule(timerId, timer, nowMs());
}

void EpollDispatcher::schedule(int timerId, Timer &timer, qint64 from)
{
    timer.deadline = from + timer.interval;
    deadlines_.emplace(timer.deadline, timerId);
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto found = timers_.find(timerId);
    if (found == timers_.end())
        return false;
    const auto [first, last] = deadlines_.equal_range(found->deadline);
    for (auto it = first; it != last; ++it) {
        if (it->second == timerId) {
            deadlines_.erase(it);
            break;
        }
    }
    timers_.erase(found);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    QVarLengthArray<int, 8> ids;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->object == object)
            ids.append(it.key());
    }
    for (int id : ids)
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> out;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it) {
        if (it->object == object)
            out.append(TimerInfo(it.key(), int(it->interval), it->type));
    }
    return out;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto found = timers_.constFind(timerId);
    if (found == timers_.cend())
        return -1;
    return int(qMax<qint64>(0, found->deadline - nowMs()));
}

void EpollDispatcher::wakeUp()
{
#if defined(Q_OS_LINUX)
    const std::uint64_t one = 1;
    // A full counter already wakes the loop; nothing more to do then.
    [[maybe_unused]] const auto written = ::write(waker_, &one, sizeof one);
#endif
}

void EpollDispatcher::interrupt()
{
    interrupted_.storeRelaxed(1);
    wakeUp();
}

int EpollDispatcher::waitMilliseconds(bool mayWait) const
{
    if (!mayWait)
        return 0;
    if (deadlines_.empty())
        return -1;
    const qint64 left = deadlines_.begin()->first - nowMs();
    return int(qBound<qint64>(0, left, qint64(std::numeric_limits<int>::max())));
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted_.storeRelaxed(0);
    emit awake();
    QCoreApplication::sendPostedEvents();
    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.loadRelaxed();
    if (mayWait)
        emit aboutToBlock();
    if (interrupted_.loadRelaxed())
        return false;
    int handled = 0;
#if defined(Q_OS_LINUX)
    epoll_event ready[EventsPerPass];
    const int count = ::epoll_wait(poller_, ready, EventsPerPass,
                                   withTimers ? waitMilliseconds(mayWait) : (mayWait ? -1 : 0));
    // Descriptors first, as they were when the wait ended; a handler may change the set.
    QVarLengthArray<std::pair<int, quint32>, EventsPerPass> events;
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == waker_) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto got = ::read(waker_, &drained, sizeof drained);
            ++handled;
        } else if (withSockets) {
            events.append({int(ready[i].data.fd), quint32(ready[i].events)});
        }
    }
    for (const auto &each : events) {
        // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
        const int descriptor = each.first;
        const quint32 happened = each.second;
        // Looked up again for each: an earlier handler may have removed or replaced it.
        const auto deliver = [&](QSocketNotifier *Watch::*which) {
            const auto found = watches_.constFind(descriptor);
            if (found == watches_.cend() || !((*found).*which))
                return;
            QSocketNotifier *notifier = (*found).*which;
            if (!notifier->isEnabled())
                return;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
            ++handled;
        };
        // As with poll(): a hang-up or an error wakes every notifier of it, who find out.
        const bool broken = (happened & (EPOLLERR | EPOLLHUP)) != 0;
        // The writer first: what a connection has still to send goes out before its reader
        // learns that the peer has closed, as a client that takes a listing and hangs up at once
        // would otherwise find it cut off.
        if ((happened & EPOLLOUT) != 0 || broken)
            deliver(&Watch::write);
        if ((happened & EPOLLIN) != 0 || broken)
            deliver(&Watch::read);
        if ((happened & EPOLLPRI) != 0 || broken)
            deliver(&Watch::exception);
    }
#endif
    if (withTimers)
        handled += activateTimers();
    return handled > 0;
}

int EpollDispatcher::activateTimers()
{
    const qint64 now = nowMs();
    QVarLengthArray<int, 32> due;
    for (auto it = deadlines_.cbegin(); it != deadlines_.cend() && it->first <= now; ++it)
        due.append(it->second);
    int fired = 0;
    for (int id : due) {
        auto found = timers_.find(id);
        if (found == timers_.end() || found->running || found->deadline > now)
            continue;  // gone, already in its handler, or started again meanwhile
        // The next deadline counts from now: a loop that fell behind does not fire in a burst.
        const auto [first, last] = deadlines_.equal_range(found->deadline);
        for (auto it = first; it != last; ++it) {
            if (it->second == id) {
                deadlines_.erase(it);
                break;
            }
        }
        schedule(id, *found, now);
        found->running = true;
        QObject *object = found->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        // The handler may have stopped the timer, and its object with it.
        found = timers_.find(id);
        if (found != timers_.end())
            found->running = false;
    }
    return fired;
}
