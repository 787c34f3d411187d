// SPDX-License-Identifier: Apache-2.0
// Reports the fuzzer's rate and memory every so often.
#include "Pace.h"

#include <QFile>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_ASAN 1
#endif
#endif
#ifdef KESTRUNE_ASAN
#include <sanitizer/common_interface_defs.h>
// GCC's runtime has the allocator's calls but does not ship their header.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

namespace {
qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

qint64 liveHeapBytes()
{
#ifdef KESTRUNE_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}
}  // namespace

Pace::Pace()
    : every_(qEnvironmentVariableIntValue("KESTRUNE_FUZZ_REPORT")),
      heapProfile_(qEnvironmentVariableIsSet("KESTRUNE_FUZZ_HEAP_PROFILE"))
{
    sinceStart_.start();
    sinceReport_.start();
}

void Pace::report(const QByteArray &server)
{
    const double span = sinceReport_.restart() / 1000.0;
    const qint64 heap = liveHeapBytes();
    std::fprintf(stderr, "fuzz pace: %lld s, %lld inputs, %.1f/s, %lld MB resident, %s MB heap, %s\n",
                 sinceStart_.elapsed() / 1000, inputs_, (inputs_ - inputsAtReport_) / span,
                 residentKib() / 1024,
                 heap < 0 ? "?" : QByteArray::number(heap / (1024 * 1024)).constData(),
                 server.constData());
    inputsAtReport_ = inputs_;
#ifdef KESTRUNE_ASAN
    if (heapProfile_)
        __sanitizer_print_memory_profile(90, 20);
#endif
}
