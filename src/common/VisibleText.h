// SPDX-License-Identifier: Apache-2.0
// Text that came from a client, made safe to show the operator: every control character visible.
#pragma once

#include <QByteArray>
#include <QString>

namespace VisibleText {

// True for C0 controls, DEL and C1 controls: what a terminal or a log reader would act on.
bool isControl(char32_t c);

// True for the invisible characters that change how the text around them is shown: format
// characters (direction overrides and isolates, zero-width spaces, the byte order mark), line and
// paragraph separators, and lone surrogates. The joiners that scripts and emoji need are not.
bool isHidden(char32_t c);

// Each control character becomes "\x" and two hex digits ("\x1b"), and each hidden one "\u" and
// four ("\u202e") or "\U" and eight ("\U000e0041"), so that one line stays one line, reads in the
// order it was sent, and a terminal shows what was sent rather than obeying it. Letters of every
// script, spaces and emoji (flags with their tags included) stay as they are.
QString escaped(QStringView text);

// The same for raw bytes. A line that is not UTF-8 has no characters to speak of: every byte at
// or above 0x80 is shown as "\x" and its hex digits too, as are the controls.
QByteArray escaped(QByteArrayView bytes);

// Each control or hidden character replaced by mask, for formats whose fields take no escapes.
QString masked(QStringView text, QChar mask);

}  // namespace VisibleText
