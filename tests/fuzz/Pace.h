// SPDX-License-Identifier: Apache-2.0
// The fuzzer's pace and size over a long run, so that a target that slows down or grows shows.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>

// Lifecycle: one per process, told of each input as it ends. With KESTRUNE_FUZZ_REPORT set to a
// number of seconds, every that often it prints one line: the time since the first input, the
// inputs so far, the rate over the last span, the resident memory, the heap the sanitizer counts
// live (its quarantine of freed blocks aside, which resident memory includes) and what the
// harness says of the server. With KESTRUNE_FUZZ_HEAP_PROFILE also set, each line is followed by
// the sanitizer's profile of the live heap, by the stacks that allocated it.
class Pace {
public:
    Pace();
    // server: the harness's count of the server's live objects, asked for only when reporting.
    template <typename Describe>
    void inputDone(Describe server)
    {
        ++inputs_;
        if (every_ > 0 && sinceReport_.elapsed() >= every_ * 1000)
            report(server());
    }

private:
    void report(const QByteArray &server);

    int every_ = 0;
    bool heapProfile_ = false;
    QElapsedTimer sinceStart_;
    QElapsedTimer sinceReport_;
    qint64 inputs_ = 0;
    qint64 inputsAtReport_ = 0;
};
