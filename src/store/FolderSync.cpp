// SPDX-License-Identifier: Apache-2.0
// Group commits of folder syncs, run on the sync workers.
#include "FolderSync.h"

#include "DiskSync.h"
#include "SyncWorkers.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

FolderSync &FolderSync::shared()
{
    // Per thread: answers must come back to the event loop that asked, which a QObject's thread is.
    static thread_local FolderSync instance;
    return instance;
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
