// One pool for every sync, sized for waiting rather than for computing.
#include "SyncWorkers.h"

#include <QThreadPool>

namespace {
constexpr int MaxSyncsInFlight = 32;

struct SyncPool : QThreadPool {
    SyncPool() { setMaxThreadCount(MaxSyncsInFlight); }
};
}  // namespace

QThreadPool &syncWorkers()
{
    // Like QThreadPool::globalInstance(), it waits at exit for the syncs still running.
    static SyncPool pool;
    return pool;
}
