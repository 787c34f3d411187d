// Text that came from a client, made safe to show the operator: every control character visible.
#pragma once

#include <QByteArray>
#include <QString>

namespace VisibleText {

// True for C0 controls, DEL and C1 controls: what a terminal or a log reader would act on.
bool isControl(char32_t c);

// Each control character becomes "\x" and two hex digits ("\x1b"), so that one line stays one
// line and a terminal shows what was sent rather than obeying it.
QString escaped(QStringView text);

// The same for raw bytes. A line that is not UTF-8 has no characters to speak of: every byte at
// or above 0x80 is shown as "\x" and its hex digits too, as are the controls.
QByteArray escaped(QByteArrayView bytes);

}  // namespace VisibleText
