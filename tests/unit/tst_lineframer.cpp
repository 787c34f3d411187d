// SPDX-License-Identifier: Apache-2.0
// Line framing: every input gives the same lines whole and split at every offset.
#include "LineFramer.h"

#include <QTest>

using Lines = QList<QByteArray>;

// Feeds the chunks and renders each line taken as its text, "|" and its ending, or "<too long>".
static Lines frame(const QList<QByteArray> &chunks)
{
    LineFramer framer;
    Lines out;
    for (const QByteArray &chunk : chunks) {
        framer.append(chunk);
        while (auto line = framer.next())
            out.append(line->tooLong ? QByteArray("<too long>") : line->text + '|' + line->ending);
    }
    return out;
}

class TestLineFramer : public QObject {
    Q_OBJECT
private slots:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Lines>("expected");
        const QByteArray max(LineFramer::MaxLine, 'x');
        QTest::newRow("one CR LF line") << QByteArray("USER bob\r\n") << Lines{"USER bob|\r\n"};
        QTest::newRow("bare LF keeps the last character")
            << QByteArray("STOR ab\n") << Lines{"STOR ab|\n"};
        QTest::newRow("several lines in one packet")
            << QByteArray("USER a\r\nPASS b\r\nPWD\r\n")
            << Lines{"USER a|\r\n", "PASS b|\r\n", "PWD|\r\n"};
        QTest::newRow("no line end waits") << QByteArray("USER") << Lines{};
        QTest::newRow("empty line") << QByteArray("\r\n") << Lines{"|\r\n"};
        QTest::newRow("CR inside a line stays") << QByteArray("A\rB\r\n") << Lines{"A\rB|\r\n"};
        QTest::newRow("NUL byte stays")
            << QByteArray("A\0B\r\n", 5) << Lines{QByteArray("A\0B|\r\n", 6)};
        QTest::newRow("longest allowed line") << max + "\r\n" << Lines{max + "|\r\n"};
        QTest::newRow("one byte too long, then a good line") << max + "x\r\nPWD\r\n"
                                                             << Lines{"<too long>", "PWD|\r\n"};
        QTest::newRow("very long unended line is cut once")
            << QByteArray(3 * LineFramer::MaxLine, 'y') << Lines{"<too long>"};
    }
    void framing()
    {
        QFETCH(QByteArray, input);
        QFETCH(Lines, expected);
        QCOMPARE(frame({input}), expected);
        for (qsizetype cut = 1; cut < input.size(); ++cut)
            QCOMPARE(frame({input.left(cut), input.mid(cut)}), expected);
    }

    void onePerByte_sameAsWhole()
    {
        const QByteArray input = "USER bob\r\nPASS x\nSYST\r\n";
        QList<QByteArray> bytes;
        for (char c : input)
            bytes.append(QByteArray(1, c));
        QCOMPARE(frame(bytes), frame({input}));
    }

    void overlongLine_keepsMemoryBounded()
    {
        LineFramer framer;
        for (int i = 0; i < 1000; ++i) {
            framer.append(QByteArray(1024, 'z'));
            while (framer.next()) {
            }
            QVERIFY(framer.buffered() <= LineFramer::MaxLine + 1024);
        }
        framer.append("\r\nNOOP\r\n");
        auto line = framer.next();
        QVERIFY(line && !line->tooLong);
        QCOMPARE(line->text, QByteArray("NOOP"));
    }
};

QTEST_APPLESS_MAIN(TestLineFramer)
#include "tst_lineframer.moc"
