// SPDX-License-Identifier: Apache-2.0
// A line from standard input, echo turned off while a terminal types it.
#include "SecretInput.h"

#include <cstdio>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {
// A password longer than this is not typed by anyone; bounding it bounds the memory a pipe
// can make the program take.
constexpr int MaxLine = 4096;
}  // namespace

std::optional<QByteArray> SecretInput::readLine(const char *prompt)
{
#ifdef Q_OS_UNIX
    termios before{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#else
    const bool terminal = false;
    (void)prompt;
#endif
    QByteArray line;
    int c = 0;
    bool any = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        any = true;
        if (line.size() < MaxLine)
            line.append(char(c));
    }
    any = any || c == '\n';
#ifdef Q_OS_UNIX
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::fputc('\n', stderr);
    }
#endif
    if (!any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
