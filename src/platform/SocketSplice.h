// SPDX-License-Identifier: Apache-2.0
// Moves an upload's bytes from its socket into its file without passing them through the program.
#pragma once

#include "WriteBehind.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

// On Linux, splice(2) takes the bytes from the socket into a pipe and from the pipe into the file
// inside the kernel: the one copy left is into the file's pages, where reading and writing copy
// twice. Elsewhere open() fails and the caller reads and writes as usual.
// Lifecycle: open() makes the pipe for one upload into one file; move() is called whenever the
// socket may have bytes (wakeAt() makes the socket say so less often); close() lets the pipe go.
// After a result other than Drained, Limit or Ended the caller goes on without this class: the
// socket still holds every byte not moved, and the bytes that left the socket but could not be
// put in the file come back in Result::stranded.
// The disk's write-out of what it moves starts as it moves it (WriteBehind), on the thread that
// moves it: asking for write-out may wait for the disk's queue, which must not hold up the thread
// that owns the socket.
class SocketSplice {
public:
    enum class Status {
        Drained,       // the socket has nothing more for now
        Limit,         // limit bytes were moved; the socket may have more
        Ended,         // the sender closed its side and every byte is in the file
        SocketFailed,  // error: errno of the socket's side
        FileFailed,    // error: errno of the file's side
    };
    struct Result {
        Status status = Status::Drained;
        qint64 moved = 0;  // bytes now in the file
        int error = 0;
        QByteArray stranded;
        bool lost = false;  // some of them could not be taken back: the file is incomplete
    };

    SocketSplice() = default;
    SocketSplice(const SocketSplice &) = delete;
    SocketSplice &operator=(const SocketSplice &) = delete;
    ~SocketSplice() { close(); }

    // False where the platform cannot splice or no pipe can be had. The file, open for writing,
    // is the upload's alone: append mode, which splice(2) refuses, is taken off it, and its
    // position put at its end, where every byte would have gone anyway.
    bool open(qintptr file);
    void close();
    bool isOpen() const { return pipe_[0] >= 0; }
    // Shows seen every byte, in order, as it reaches the file, on the thread that moves it. The
    // bytes then go from the pipe through the program into the file, which the socket's side
    // still spares a copy, but the file's side no longer does.
    void watch(std::function<void(QByteArrayView)> seen) { seen_ = std::move(seen); }
    // Lets the socket report itself readable only once it holds this many bytes, or its end.
    static bool wakeAt(qintptr socket, int bytes);
    // Appends what the connected, non-blocking socket holds, up to limit bytes, to the file, after
    // first: bytes already taken from the socket, which come before the rest. Touches neither the
    // socket's nor the file's owner, so it may run on another thread while they wait.
    Result move(qintptr socket, qint64 limit, const QByteArray &first = {});

private:
    Result moveBytes(qintptr socket, qint64 limit, const QByteArray &first);
    Result strand(Result result, qint64 inPipe);
    bool writeFirst(Result &result, const QByteArray &first);
    bool pipeToFile(Result &result, qint64 inPipe);
    bool readToFile(Result &result, qint64 inPipe);
    bool writeAll(Result &result, QByteArrayView bytes);

    std::function<void(QByteArrayView)> seen_;
    QByteArray buffer_;  // what a watched round reads from the pipe
    WriteBehind writeBehind_;
    qint64 fileSize_ = 0;  // where the next byte goes
    int pipe_[2] = {-1, -1};
    int file_ = -1;
    qint64 capacity_ = 0;
};
