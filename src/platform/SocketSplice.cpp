// SPDX-License-Identifier: Apache-2.0
// splice(2) from a socket through a pipe into a file, which only Linux has.
#include "SocketSplice.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace {
// Each splice from the socket fills at most the pipe: a larger pipe means fewer calls for the
// same bytes. Pages in it are only borrowed from the socket until the next call empties it.
constexpr int PipeSize = 1024 * 1024;
}  // namespace

bool SocketSplice::open(qintptr file)
{
    close();
    const int flags = file >= 0 ? ::fcntl(int(file), F_GETFL) : -1;
    if (flags < 0)
        return false;
    if ((flags & O_APPEND) && ::fcntl(int(file), F_SETFL, flags & ~O_APPEND) != 0)
        return false;
    const off_t end = ::lseek(int(file), 0, SEEK_END);
    if (end < 0)
        return false;
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    // The system may refuse a pipe this large; the default one still works, in more calls.
    const int size = ::fcntl(pipe_[1], F_SETPIPE_SZ, PipeSize);
    capacity_ = size > 0 ? size : ::fcntl(pipe_[1], F_GETPIPE_SZ);
    if (capacity_ <= 0)
        capacity_ = 64 * 1024;
    file_ = int(file);
    fileSize_ = end;
    // What the file held before was written out, or is being, by whoever wrote it.
    writeBehind_.startAt(end);
    return true;
}

void SocketSplice::close()
{
    for (int &end : pipe_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    file_ = -1;
}

bool SocketSplice::wakeAt(qintptr socket, int bytes)
{
    return ::setsockopt(int(socket), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
}

SocketSplice::Result SocketSplice::move(qintptr socket, qint64 limit, const QByteArray &first)
{
    Result result = moveBytes(socket, limit, first);
    fileSize_ += result.moved;
    writeBehind_.written(file_, fileSize_);
    return result;
}

SocketSplice::Result SocketSplice::moveBytes(qintptr socket, qint64 limit, const QByteArray &first)
{
    Result result;
    if (!writeFirst(result, first))
        return result;
    // Each round empties the pipe into the file before taking more from the socket, so that
    // nothing stays in the pipe between calls.
    while (result.moved < limit) {
        const size_t want = size_t(qMin(limit - result.moved, capacity_));
        ssize_t in;
        do {
            in = ::splice(int(socket), nullptr, pipe_[1], nullptr, want,
                          SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        } while (in < 0 && errno == EINTR);
        if (in == 0) {
            result.status = Status::Ended;
            return result;
        }
        if (in < 0) {
            result.error = errno;
            result.status = result.error == EAGAIN ? Status::Drained : Status::SocketFailed;
            return result;
        }
        if (!(seen_ ? readToFile(result, in) : pipeToFile(result, in)))
            return result;
    }
    result.status = Status::Limit;
    return result;
}

// What the file does not take of first comes back as stranded, as bytes from the pipe would.
bool SocketSplice::writeFirst(Result &result, const QByteArray &first)
{
    if (writeAll(result, first))
        return true;
    result.stranded = first.mid(result.moved);
    return false;
}

// Writes bytes after those already moved; on failure, result says how many of them the file took.
bool SocketSplice::writeAll(Result &result, QByteArrayView bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t out = ::write(file_, bytes.data() + done, size_t(bytes.size() - done));
        if (out < 0 && errno == EINTR)
            continue;
        if (out <= 0) {
            result.status = Status::FileFailed;
            result.error = out < 0 ? errno : EIO;
            return false;
        }
        if (seen_)
            seen_(bytes.sliced(done, out));
        done += out;
        result.moved += out;
    }
    return true;
}

bool SocketSplice::pipeToFile(Result &result, qint64 inPipe)
{
    qint64 left = inPipe;
    while (left > 0) {
        const ssize_t out =
            ::splice(pipe_[0], nullptr, file_, nullptr, size_t(left), SPLICE_F_MOVE);
        if (out < 0 && errno == EINTR)
            continue;
        if (out <= 0) {
            result.error = out < 0 ? errno : EIO;
            result = strand(std::move(result), left);
            return false;
        }
        left -= out;
        result.moved += out;
    }
    return true;
}

// The pipe's bytes pass through buffer_ so that seen_ can look at them on their way.
bool SocketSplice::readToFile(Result &result, qint64 inPipe)
{
    buffer_.resize(inPipe);
    qint64 got = 0;
    while (got < inPipe) {
        const ssize_t n = ::read(pipe_[0], buffer_.data() + got, size_t(inPipe - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.status = Status::FileFailed;
            result.error = n < 0 ? errno : EIO;
            result.lost = true;
            return false;
        }
        got += n;
    }
    const qint64 before = result.moved;
    if (writeAll(result, buffer_))
        return true;
    result.stranded = buffer_.mid(result.moved - before);
    return false;
}

// Takes back what the file would not take, so the caller can write it the usual way (and see
// the error again, if it was the disk's).
SocketSplice::Result SocketSplice::strand(Result result, qint64 inPipe)
{
    result.status = Status::FileFailed;
    result.stranded.resize(inPipe);
    qint64 got = 0;
    while (got < inPipe) {
        const ssize_t n = ::read(pipe_[0], result.stranded.data() + got, size_t(inPipe - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    result.stranded.truncate(got);
    result.lost = got < inPipe;
    return result;
}

#else

bool SocketSplice::open(qintptr)
{
    return false;
}

void SocketSplice::close()
{
    file_ = -1;
    capacity_ = 0;
}

bool SocketSplice::wakeAt(qintptr, int)
{
    return false;
}

SocketSplice::Result SocketSplice::move(qintptr, qint64, const QByteArray &)
{
    return Result{Status::SocketFailed, 0, 0, {}, false};
}

SocketSplice::Result SocketSplice::moveBytes(qintptr, qint64, const QByteArray &)
{
    return Result{Status::SocketFailed, 0, 0, {}, false};
}

SocketSplice::Result SocketSplice::strand(Result result, qint64)
{
    return result;
}

bool SocketSplice::writeFirst(Result &, const QByteArray &)
{
    return true;
}

bool SocketSplice::pipeToFile(Result &, qint64)
{
    return false;
}

bool SocketSplice::readToFile(Result &, qint64)
{
    return false;
}

bool SocketSplice::writeAll(Result &, QByteArrayView)
{
    return false;
}

#endif
