// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the whole command path: the input's bytes reach one real FtpServer over loopback
// sockets, through one or two control clients, and the data connections are the fuzzer's to open,
// feed, close or reset.
//
// Input format: the first byte sets the server up: 0x01 passive mode on, 0x02 TLS offered (with
// 0x04 also, required), 0x08 two clients at once (else one at a time). The rest is command text
// for the current client, except that the byte 0x01 followed by a letter is an event:
//   o  open the data connection: connect to the port the last 227/229 reply announced, if it
//      has not been tried yet; else take the server's connection
//   d  send on it the bytes up to the next 0x01 (connecting first, as o does)
//   c  close it                            r  reset it (both connecting first, as o does)
//   f  refuse the server's next data connections (until the next PORT line)
//   n  a new client takes over             p  a new client takes over from the other loopback
//                                             address (127.0.0.1 and 127.0.0.2 take turns)
//   s  the other client becomes current, connecting if it is not (with one client at a time it
//      takes over)
//   x  a stranger at the other loopback address connects to the announced passive port and sends
//   t  with every place on the server taken, one more client comes and must be turned away
//   k  the next data connection, and the client after the next AUTH answered with 234, skip the
//      TLS handshake and stay clear
// (0x01 and any other byte is command text). The fuzzer takes each data connection after every
// step anyway, since the server cannot see it done; d, c and r act on the newest. Every PORT line
// that names a port the server would accept is aimed at the fuzzer's data listener instead.
// After an AUTH line answered with 234 the client speaks TLS, and after PROT P so do the data
// connections. After each step and at the end of each input the target checks what must always
// hold, and aborts when it does not. KESTRUNE_FUZZ_MODE, a number, stands in for every input's
// first byte, so that a run can measure one mode alone.
#include "Harness.h"
#include "Pace.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication *application = nullptr;
Harness *harness = nullptr;
Pace *pace = nullptr;

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz_commands";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        application = new QCoreApplication(argc, argv);
    harness = new Harness;
    pace = new Pace;
    std::atexit([] {
        delete pace;
        delete harness;
        delete application;
    });
}

FuzzMode modeOf(QByteArrayView input)
{
    static const QByteArray forced = qgetenv("KESTRUNE_FUZZ_MODE");
    if (!forced.isEmpty())
        return FuzzMode::fromFlags(char(forced.toInt()));
    return FuzzMode::fromFlags(input.isEmpty() ? 0 : input.front());
}

void play(QByteArrayView input)
{
    qsizetype pos = 0;
    while (pos < input.size()) {
        qsizetype mark = input.indexOf('\x01', pos);
        if (mark < 0)
            mark = input.size();
        if (mark > pos)
            harness->text(input.sliced(pos, mark - pos));
        if (mark + 1 >= input.size())
            break;
        const char what = input[mark + 1];
        pos = mark + 2;
        if (QByteArrayView("ocrfnpsxkt").contains(what)) {
            harness->event(what, {});
        } else if (what == 'd') {
            qsizetype end = input.indexOf('\x01', pos);
            if (end < 0)
                end = input.size();
            harness->event('d', input.sliced(pos, end - pos));
            pos = end;
        } else {
            pos = mark + 1;  // an ordinary 0x01 in the command text
            harness->text(input.sliced(mark, 1));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (!harness)
        setUp();
    const QByteArrayView input(reinterpret_cast<const char *>(bytes), qsizetype(size));
    harness->begin(modeOf(input));
    play(input.isEmpty() ? input : input.sliced(1));
    harness->finish();
    pace->inputDone([] { return harness->serverState(); });
    return 0;
}
