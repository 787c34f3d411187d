// Fuzz target for the whole command path: the input's bytes reach one real FtpServer over loopback
// sockets, and the data connections the server opens are the fuzzer's to feed, close or reset.
//
// Input format: command text, except that the byte 0x01 followed by a letter is an event:
//   o  take the server's data connection   d  send on it the bytes up to the next 0x01
//   c  close it                            r  reset it
//   f  refuse the server's next data connections (until the next PORT line)
//   n  a new client takes over             p  a new client takes over from the other loopback
//                                             address (127.0.0.1 and 127.0.0.2 take turns)
// (0x01 and any other byte is command text). The fuzzer takes each data connection after every
// step anyway, since the server cannot see it done; d, c and r act on the newest. Every PORT line
// that names a port the server would accept is aimed at the fuzzer's data listener instead.
// After each step and at the end of each input the target checks what must always hold, and
// aborts when it does not.
#include "Harness.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication *application = nullptr;
Harness *harness = nullptr;

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz_commands";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        application = new QCoreApplication(argc, argv);
    harness = new Harness;
    std::atexit([] {
        delete harness;
        delete application;
    });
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
        if (QByteArrayView("ocrfnp").contains(what)) {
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
    harness->begin();
    play(QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(size)));
    harness->finish();
    return 0;
}
