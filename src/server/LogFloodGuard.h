// SPDX-License-Identifier: Apache-2.0
// Which of one session's lines reach the command log, so that a flood cannot erase the others'.
#pragma once

#include <QtGlobal>
#include <utility>

// One per session. Lines the server refuses without running them (words it does not know,
// commands sent before a login) are logged up to LoggedInARow in a row; after that each is only
// counted, and the count is logged as one line before the next line that runs, every CountEvery
// lines while the flood goes on, and when the session ends. Every line that runs is still logged,
// so a long session of real commands is logged whole, and so are the lines that began the flood.
class LogFloodGuard {
public:
    static constexpr int LoggedInARow = 32;
    static constexpr qint64 CountEvery = 100000;

    // Whether the line is logged; refused tells whether the server refuses it unrun.
    bool admit(bool refused)
    {
        if (!refused) {
            inARow_ = 0;
            return true;
        }
        if (inARow_ < LoggedInARow) {
            ++inARow_;
            return true;
        }
        ++skipped_;
        return false;
    }

    // The lines left out and not yet reported when a count is due (now, with the flood over or
    // the session ending, or every CountEvery lines meanwhile); 0 otherwise. The count starts again.
    qint64 takeCount(bool floodOver)
    {
        if (skipped_ == 0 || (!floodOver && skipped_ < CountEvery))
            return 0;
        return std::exchange(skipped_, 0);
    }

private:
    int inARow_ = 0;
    qint64 skipped_ = 0;
};
