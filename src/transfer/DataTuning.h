// SPDX-License-Identifier: Apache-2.0
// How the data path reads, holds and sends at a time: shared by the connection and its jobs.
#pragma once

#include <QtGlobal>

namespace DataTuning {
// Bounds what a fast sender can make us hold in memory while the disk catches up. A larger
// buffer adds its whole size to the server's memory during an upload and gains little speed.
inline constexpr qint64 ReadBufferSize = 256 * 1024;
// While an upload is spliced, Qt reads only this much ahead of each splice: the socket's own
// readiness still wakes the channel, and the byte comes before the rest in the file.
inline constexpr qint64 SpliceReadBuffer = 1;
// What one wakeup splices at most, so that other clients are served between rounds of a fast
// upload. Each round costs the event loop a trip (a wakeup, a hand-off to a worker and back):
// with many fast uploads at once the sockets hold megabytes by the time their round comes, and
// rounds of a few megabytes spend about a tenth less CPU per byte than rounds of one.
inline constexpr qint64 SpliceRound = 4 * 1024 * 1024;
// The socket wakes the channel only once it holds this much: a fast upload then costs a few
// wakeups per megabyte instead of one for each packet. What arrives below it, from a slow sender
// or at a pause, is taken every PullInterval, so it is on disk and counted as promptly as before.
inline constexpr int SpliceWakeAt = 256 * 1024;
inline constexpr int PullInterval = 100;
// A listing is read from the folder only as fast as the client takes it.
inline constexpr qint64 ListingBuffer = 256 * 1024;
inline constexpr qsizetype ListingChunk = 64 * 1024;
}  // namespace DataTuning
