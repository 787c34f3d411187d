// SPDX-License-Identifier: Apache-2.0
// Request framing: every input gives the same requests whole and split at every offset.
#include "HttpParser.h"

#include <QTest>

using Events = QList<QByteArray>;

// Feeds the chunks as a connection does (what was not consumed goes again with the next bytes)
// and renders what the parser found: "METHOD target length|chunked", the body's bytes as they
// came joined into one "body:..." per request, "done", or "invalid STATUS".
static Events parse(const QList<QByteArray> &chunks)
{
    HttpParser parser;
    Events out;
    QByteArray pending;
    QByteArray body;
    for (const QByteArray &chunk : chunks) {
        pending += chunk;
        while (!pending.isEmpty()) {
            const HttpParser::Step step = parser.feed(pending);
            pending.remove(0, step.consumed);
            body += step.body;
            if (step.stop == HttpParser::Stop::Headers) {
                const HttpRequest &r = parser.request();
                out.append(r.method + ' ' + r.target + ' ' +
                           (r.chunked ? QByteArray("chunked")
                                      : QByteArray::number(qint64(r.contentLength.value_or(0)))));
            } else if (step.stop == HttpParser::Stop::Done) {
                if (!body.isEmpty())
                    out.append("body:" + body);
                body.clear();
                out.append("done");
            } else if (step.stop == HttpParser::Stop::Invalid) {
                out.append("invalid " + QByteArray::number(step.status));
                return out;
            } else if (step.stop == HttpParser::Stop::NeedMore) {
                break;
            }
        }
    }
    return out;
}

class TestHttpParser : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Events>("expected");
        const QByteArray host = "Host: h\r\n";
        QTest::newRow("GET without body")
            << "GET / HTTP/1.1\r\n" + host + "\r\n" << Events{"GET / 0", "done"};
        QTest::newRow("PUT with a length")
            << "PUT /a.txt HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello"
            << Events{"PUT /a.txt 5", "body:hello", "done"};
        QTest::newRow("chunked body")
            << "PUT /c HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
            << Events{"PUT /c chunked", "body:abcde", "done"};
        QTest::newRow("two requests kept alive")
            << "GET /x/ HTTP/1.1\r\n" + host + "\r\nHEAD /-/a HTTP/1.1\r\n" + host + "\r\n"
            << Events{"GET /x/ 0", "done", "HEAD /-/a 0", "done"};
        QTest::newRow("body longer than declared: the rest is the next request")
            << "PUT /l HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nabJUNK\r\n\r\n"
            << Events{"PUT /l 2", "body:ab", "done", "invalid 501"};
        QTest::newRow("NUL in method") << QByteArray("G\0T / HTTP/1.1\r\n\r\n", 18)
                                       << Events{"invalid 501"};
        QTest::newRow("control character in the target")
            << QByteArray("GET /a\x01b HTTP/1.1\r\n\r\n") << Events{"invalid 400"};
        QTest::newRow("length and chunked together")
            << "PUT /x HTTP/1.1\r\n" + host +
                   "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
            << Events{"invalid 400"};
        QTest::newRow("target too long")
            << "GET /" + QByteArray(HttpParser::MaxTargetBytes, 'a') + " HTTP/1.1\r\n\r\n"
            << Events{"invalid 414"};
        QByteArray many = "GET / HTTP/1.1\r\n";
        for (int i = 0; i <= HttpParser::MaxHeaders; ++i)
            many += "X-" + QByteArray::number(i) + ": y\r\n";
        QTest::newRow("too many headers") << many + "\r\n" << Events{"invalid 431"};
        QTest::newRow("headers too large")
            << "GET / HTTP/1.1\r\nX: " + QByteArray(HttpParser::MaxHeaderBytes, 'v') + "\r\n\r\n"
            << Events{"invalid 431"};
        QTest::newRow("upgrade refused")
            << "GET / HTTP/1.1\r\n" + host + "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
            << Events{"invalid 501"};
        QTest::newRow("unended headers wait") << QByteArray("PUT /x HTTP/1.1\r\nHost: h")
                                              << Events{};
    }
    void requests()
    {
        QFETCH(QByteArray, input);
        QFETCH(Events, expected);
        QCOMPARE(parse({input}), expected);
        for (qsizetype cut = 1; cut < input.size(); ++cut)
            QCOMPARE(parse({input.left(cut), input.mid(cut)}), expected);
    }

    void hugeDeclaredLength_isReportedNotBuffered()
    {
        HttpParser parser;
        const QByteArray head = "PUT /big HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\n";
        const HttpParser::Step step = parser.feed(head);
        QCOMPARE(step.stop, HttpParser::Stop::Headers);
        QCOMPARE(parser.request().contentLength.value_or(0), quint64(1) << 40);
        const HttpParser::Step more = parser.feed(head.mid(step.consumed) + QByteArray(1000, 'x'));
        QCOMPARE(more.stop, HttpParser::Stop::Body);
        QCOMPARE(more.body.size(), 1000);
    }
};

QTEST_APPLESS_MAIN(TestHttpParser)
#include "tst_httpparser.moc"
