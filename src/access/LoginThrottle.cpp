// SPDX-License-Identifier: Apache-2.0
// The waits and shut-outs that bound how fast one address can guess passwords.
#include "LoginThrottle.h"

#include <algorithm>

bool LoginThrottle::isShutOut(const QString &address, Clock::time_point now) const
{
    const auto found = records_.constFind(address);
    return found != records_.constEnd() && now < found->shutUntil;
}

LoginThrottle::Failure LoginThrottle::failed(const QString &address, Clock::time_point now)
{
    if (!records_.contains(address))
        makeRoom(now);
    Record &record = records_[address];
    if (record.streak > 0 && now - record.last > QuietPeriod)
        record.streak = 0;
    if (record.inWindow == 0 || now - record.windowStart > Window) {
        record.windowStart = now;
        record.inWindow = 0;
    }
    record.last = now;
    ++record.inWindow;
    record.streak = std::min(record.streak + 1, 16);
    Failure failure;
    failure.delay = std::min(MaxDelay, FirstDelay * (1 << std::min(record.streak - 1, 4)));
    if (record.inWindow >= MaxFailures) {
        record.shutUntil = now + Window;
        record.inWindow = 0;
        failure.shutOut = true;
    }
    return failure;
}

void LoginThrottle::succeeded(const QString &address)
{
    const auto found = records_.find(address);
    if (found != records_.end())
        found->streak = 0;
}

// A flood of addresses could otherwise grow the table for ever.
void LoginThrottle::makeRoom(Clock::time_point now)
{
    if (records_.size() < MaxAddresses)
        return;
    records_.removeIf([now](const auto &entry) {
        return now - entry.value().last > QuietPeriod && now >= entry.value().shutUntil;
    });
    if (records_.size() < MaxAddresses)
        return;
    const auto oldest = std::min_element(
        records_.begin(), records_.end(),
        [](const Record &a, const Record &b) { return a.last < b.last; });
    records_.erase(oldest);
}
