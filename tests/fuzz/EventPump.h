// SPDX-License-Identifier: Apache-2.0
// Runs the one event loop that the server and the fuzzer's sockets share, always with a bound.
#pragma once

#include <functional>

namespace EventPump {

// The longest wait for something that must happen. Over loopback it takes microseconds, so only
// an input that breaks a rule ever waits this long.
constexpr int MustHappenMs = 2000;

// Handles events until none is left. Over loopback one side's write reaches the other at once, so
// when nothing is pending, every exchange that was started has run its course.
void settle();

// Handles events until done() holds or ms pass; returns done().
bool waitUntil(const std::function<bool()> &done, int ms = MustHappenMs);

}  // namespace EventPump
