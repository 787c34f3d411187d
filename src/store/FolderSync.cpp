// SPDX-License-Identifier: Apache-2.0
// Group commits of folder syncs, run on the sync workers.
#include "FolderSync.h"

#include "DiskSync.h"
#include "SyncWorkers.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace {
// The syncs that workers wait for themselves, by folder. One runs at a time for each folder; the
// threads that ask meanwhile need one that begins after their call, and the first of them to
// find none running starts it for all.
struct WorkerSyncs {
    struct Folder {
        bool running = false;
        quint64 begun = 0;  // syncs started
        quint64 ended = 0;  // the number of the last one ended
        int error = 0;      // its outcome
        int waiting = 0;
    };
    std::mutex lock;
    std::condition_variable ended;
    std::map<QString, Folder> folders;  // by FolderHandle::key(); a node stays where it is while
                                        // others come and go
};

WorkerSyncs &workerSyncs()
{
    static WorkerSyncs syncs;
    return syncs;
}
}  // namespace

FolderSync &FolderSync::shared()
{
    // Per thread: answers must come back to the event loop that asked, which a QObject's thread is.
    static thread_local FolderSync instance;
    return instance;
}

int FolderSync::syncNow(const FolderHandle &folder)
{
    WorkerSyncs &syncs = workerSyncs();
    std::unique_lock hold(syncs.lock);
    // By identity, not path: a folder moved away and another put in its place must not share.
    const QString key = folder.key();
    WorkerSyncs::Folder &state = syncs.folders[key];
    const quint64 needed = state.begun + 1;
    ++state.waiting;
    while (state.ended < needed) {
        if (state.running) {
            syncs.ended.wait(hold);
            continue;
        }
        state.running = true;
        const quint64 mine = ++state.begun;
        hold.unlock();
        const int error = folder.sync();
        hold.lock();
        state.running = false;
        state.ended = mine;
        state.error = error;
        syncs.ended.notify_all();
    }
    // Any sync that has ended since began after this call: the newest tells.
    const int error = state.error;
    if (--state.waiting == 0 && !state.running)
        syncs.folders.erase(key);
    return error;
}

void FolderSync::request(const QString &folder, QObject *receiver, Done done)
{
    Folder &state = folders_[folder];
    state.next.append({receiver, std::move(done)});
    if (!state.running)
        start(folder, state);
}

void FolderSync::start(const QString &folder, Folder &state)
{
    state.running = true;
    state.served = std::exchange(state.next, {});
    ++started_;
    // A child of this, so that no answer comes once the queue itself is gone.
    auto *watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        finished(folder, watcher->result());
    });
    watcher->setFuture(
        QtConcurrent::run(&syncWorkers(), [folder] { return DiskSync::syncFolder(folder); }));
}

void FolderSync::finished(const QString &folder, int error)
{
    const auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    const QList<Waiter> served = std::exchange(it->served, {});
    it->running = false;
    if (!it->next.isEmpty())
        start(folder, *it);
    else
        folders_.erase(it);
    // Last, as an answer may well ask for another sync.
    for (const Waiter &waiter : served) {
        if (waiter.receiver)
            waiter.done(error);
    }
}
