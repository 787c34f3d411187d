// SPDX-License-Identifier: Apache-2.0
// Puts the names of files just renamed into a folder on disk, one sync for many files.
#pragma once

#include "FolderHandle.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// A file renamed into place is only safe once its folder is synced too. Uploads that finish at
// about the same time share that sync: a request made while a sync of the folder runs waits for
// the next one, which starts when the running one ends and serves every request made meanwhile,
// so each answer comes from a sync that began after its file's rename. The sync itself runs on a
// worker thread; answers come back on the thread of the event loop that asked. syncNow() is the
// same sharing for a worker thread that waits for the sync itself.
class FolderSync : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(int error)>;

    // The one of the calling thread, shared by every upload that thread serves.
    static FolderSync &shared();

    // done(0 or the errno of a failure) runs once a sync of folder that began after this call has
    // ended; it never runs once receiver is gone.
    void request(const QString &folder, QObject *receiver, Done done);
    // On any thread: waits for a sync of folder that began after this call, sharing it with the
    // threads that ask while one runs, and returns 0 or the errno of its failure.
    static int syncNow(const FolderHandle &folder);
    // How many syncs have been started, for tests.
    quint64 started() const { return started_; }

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Done done;
    };
    struct Folder {
        bool running = false;
        QList<Waiter> served;  // by the running sync
        QList<Waiter> next;    // asked while it ran
    };

    void start(const QString &folder, Folder &state);
    void finished(const QString &folder, int error);

    QHash<QString, Folder> folders_;
    quint64 started_ = 0;
};
