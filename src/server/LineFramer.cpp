// SPDX-License-Identifier: Apache-2.0
// Line framing with a length cap.
#include "LineFramer.h"

void LineFramer::append(QByteArrayView bytes)
{
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<LineFramer::Line> LineFramer::next()
{
    qsizetype lf = buffer_.indexOf('\n', pos_);
    if (discarding_) {
        if (lf < 0) {
            buffer_.clear();
            pos_ = 0;
            return std::nullopt;
        }
        discarding_ = false;
        pos_ = lf + 1;
        lf = buffer_.indexOf('\n', pos_);
    }
    if (lf < 0) {
        const qsizetype pending = buffer_.size() - pos_;
        // One byte of slack for a CR whose LF has not arrived yet.
        const bool over =
            pending > MaxLine + 1 || (pending == MaxLine + 1 && !buffer_.endsWith('\r'));
        if (over) {
            discarding_ = true;
            buffer_.clear();
            pos_ = 0;
            return Line{{}, {}, true};
        }
        if (pending == 0) {
            // Idle between commands: a connection that waits for hours holds no bytes for it.
            buffer_.clear();
            pos_ = 0;
        } else if (pos_ > 0) {
            buffer_.remove(0, pos_);
            pos_ = 0;
        }
        return std::nullopt;
    }
    qsizetype end = lf;
    if (end > pos_ && buffer_[end - 1] == '\r')
        --end;
    Line line;
    line.tooLong = end - pos_ > MaxLine;
    if (!line.tooLong)
        line.text = buffer_.mid(pos_, end - pos_);
    line.ending = buffer_.mid(end, lf + 1 - end);
    pos_ = lf + 1;
    return line;
}
