// SPDX-License-Identifier: Apache-2.0
// The pools of threads for uploads' disk work.
#include "SyncWorkers.h"

#include <QThread>
#include <QThreadPool>

namespace {
constexpr int MaxSyncsInFlight = 32;
constexpr int ReceiveWorkersPerCore = 2;

struct SyncPool : QThreadPool {
    SyncPool() { setMaxThreadCount(MaxSyncsInFlight); }
};

struct ReceivePool : QThreadPool {
    ReceivePool() { setMaxThreadCount(ReceiveWorkersPerCore * QThread::idealThreadCount()); }
};
}  // namespace

QThreadPool &syncWorkers()
{
    // Like QThreadPool::globalInstance(), it waits at exit for the syncs still running.
    static SyncPool pool;
    return pool;
}

QThreadPool &receiveWorkers()
{
    static ReceivePool pool;
    return pool;
}
