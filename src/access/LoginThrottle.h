// SPDX-License-Identifier: Apache-2.0
// Failed logins per client address: a wait before each refusal that doubles, and a shut-out.
#pragma once

#include <QHash>
#include <QString>
#include <chrono>

// Each failure from an address makes its next refusal wait twice as long (1 s up to 16 s); a
// quiet spell with no failure forgets the address. An address that fails MaxFailures times within
// a minute is shut out for a minute: every login from it is refused at once, unchecked, so guesses
// cost neither the server's time nor memory. Kept in memory for the run, for at most
// MaxAddresses addresses (the longest quiet is forgotten first); touched by one thread.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FirstDelay{1000};
    static constexpr std::chrono::milliseconds MaxDelay{16000};
    static constexpr std::chrono::seconds Window{60};
    static constexpr std::chrono::seconds QuietPeriod{600};
    static constexpr int MaxFailures = 10;
    static constexpr int MaxAddresses = 4096;

    struct Failure {
        std::chrono::milliseconds delay{0};  // wait this long before refusing
        bool shutOut = false;                // this failure shut the address out
    };

    bool isShutOut(const QString &address, Clock::time_point now) const;
    Failure failed(const QString &address, Clock::time_point now);
    // A right password ends the doubling; the failures of the last minute still count.
    void succeeded(const QString &address);

private:
    struct Record {
        int streak = 0;
        Clock::time_point last;
        Clock::time_point windowStart;
        int inWindow = 0;
        Clock::time_point shutUntil;
    };
    void makeRoom(Clock::time_point now);

    QHash<QString, Record> records_;
};
