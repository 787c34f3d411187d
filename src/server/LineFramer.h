// SPDX-License-Identifier: Apache-2.0
// Cuts the control connection's byte stream into command lines.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// append() what arrives, then take next() until it returns nothing. A line's end (LF, or CR LF)
// is removed whole and returned apart. Past MaxLine bytes without an end, next() returns one
// line marked tooLong and everything up to the next LF is dropped, so memory stays bounded.
class LineFramer {
public:
    static constexpr qsizetype MaxLine = 4096;

    struct Line {
        QByteArray text;
        QByteArray ending;
        bool tooLong = false;
    };

    void append(QByteArrayView bytes);
    std::optional<Line> next();
    qsizetype buffered() const { return buffer_.size() - pos_; }
    // Forgets every byte appended and not yet taken, a partial line included.
    void clear()
    {
        buffer_.clear();
        pos_ = 0;
        discarding_ = false;
    }

private:
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool discarding_ = false;
};
