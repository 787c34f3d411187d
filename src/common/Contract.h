// SPDX-License-Identifier: Apache-2.0
// Internal rules the code states and checks: a broken one is a bug, and stops the program loudly.
#pragma once

#include <QThread>
#include <QtGlobal>

// Checked wherever NDEBUG is not set: in Debug, and in the sanitizer and fuzz builds, whose build
// types leave it unset; Qt's own Q_ASSERT is off in the last, since Qt defines QT_NO_DEBUG for
// every configuration but Debug. Release builds check nothing.
#ifndef NDEBUG
#define KESTRUNE_EXPECT(condition)                                             \
    do {                                                                       \
        if (!(condition))                                                      \
            qFatal("broken rule: %s (%s:%d)", #condition, __FILE__, __LINE__); \
    } while (false)
#else
#define KESTRUNE_EXPECT(condition) \
    do {                           \
    } while (false)
#endif

// The object's members may be touched only from the thread whose event loop serves it.
#define KESTRUNE_EXPECT_OWN_THREAD(object) \
    KESTRUNE_EXPECT(QThread::currentThread() == (object)->thread())
