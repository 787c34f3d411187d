// SPDX-License-Identifier: Apache-2.0
// An event loop for a thread that holds thousands of idle connections: it waits with epoll, so one
// pass costs what is ready, not what is open.
#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <map>

class QSocketNotifier;

// Lifecycle: made before the QCoreApplication of a thread without a window and installed with
// QCoreApplication::setEventDispatcher(); it then serves that thread until the program ends.
// Qt's own loop on Linux poll()s every registered descriptor on each pass, which with 10,000
// clients spends milliseconds per pass in the kernel before any event is handled. Here each
// notifier is an entry in one epoll set, and timers sit in a map ordered by their deadline.
// Socket notifiers and timers behave as Qt's: level-triggered activations, a timer never fires
// inside its own handler, and what is unregistered during a pass is not delivered after.
class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    // Where the system has no epoll, null: the caller keeps Qt's own loop.
    static EpollDispatcher *create();
    // Makes one the main thread's loop, before the QCoreApplication exists; false where there is
    // none, and Qt's own loop serves.
    static bool installForMainThread();
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    EpollDispatcher(int poller, int waker);

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
    };
    struct Timer {
        QObject *object = nullptr;
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        qint64 deadline = 0;  // milliseconds on the monotonic clock
        bool running = false;  // its handler is on the stack
    };

    void updateWatch(int descriptor);
    int waitMilliseconds(bool mayWait) const;
    int activateSockets(int ready);
    int activateTimers();
    void schedule(int timerId, Timer &timer, qint64 from);

    int poller_ = -1;
    int waker_ = -1;
    QHash<int, Watch> watches_;
    QHash<int, Timer> timers_;
    std::multimap<qint64, int> deadlines_;  // deadline -> timer id
    QAtomicInt interrupted_;
};
