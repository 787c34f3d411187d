// SPDX-License-Identifier: Apache-2.0
// Unit test of the TLS sessions kept for data connections: whose each is, and the bounds.
#include "TlsSessions.h"

#include <QTest>
#include <openssl/ssl.h>
#include <ctime>

namespace {
// A session of that id, its reference the caller's.
SSL_SESSION *madeSession(unsigned char id)
{
    SSL_SESSION *session = SSL_SESSION_new();
    const unsigned char bytes[] = {id, 1, 2, 3};
    SSL_SESSION_set1_id(session, bytes, sizeof bytes);
    SSL_SESSION_set_time(session, long(time(nullptr)));
    SSL_SESSION_set_timeout(session, TlsSessions::Lifetime);
    return session;
}

// The owner of the kept session of that id; 0: none is kept.
quint64 ownerOf(unsigned char id)
{
    const unsigned char bytes[] = {id, 1, 2, 3};
    quint64 owner = 0;
    SSL_SESSION *copy = TlsSessions::find(bytes, sizeof bytes, &owner);
    if (!copy)
        return 0;
    SSL_SESSION_free(copy);
    return owner;
}
}  // namespace

class TlsSessionsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        for (quint64 owner = 1; owner <= 3; ++owner)
            TlsSessions::forget(owner);
        QCOMPARE(TlsSessions::count(), 0);
    }

    void find_givesTheOwnerOfThatSessionOnly()
    {
        TlsSessions::keep(madeSession(1), 1);
        TlsSessions::keep(madeSession(2), 2);
        QCOMPARE(ownerOf(1), quint64(1));
        QCOMPARE(ownerOf(2), quint64(2));
        QCOMPARE(ownerOf(3), quint64(0));
    }

    void forget_endsOnlyThatOwnersSessions()
    {
        TlsSessions::keep(madeSession(1), 1);
        TlsSessions::keep(madeSession(2), 2);
        TlsSessions::forget(1);
        QCOMPARE(ownerOf(1), quint64(0));
        QCOMPARE(ownerOf(2), quint64(2));
    }

    void expiredSession_isNotFound()
    {
        SSL_SESSION *session = madeSession(1);
        SSL_SESSION_set_time(session, long(time(nullptr)) - TlsSessions::Lifetime - 10);
        TlsSessions::keep(session, 1);
        QCOMPARE(ownerOf(1), quint64(0));
        QCOMPARE(TlsSessions::count(), 0);
    }

    // A client that renegotiates over and over makes a session each time.
    void oneOwner_keepsItsNewestSessionsOnly()
    {
        for (int i = 0; i < TlsSessions::PerOwner + 2; ++i)
            TlsSessions::keep(madeSession(uchar(10 + i)), 1);
        TlsSessions::keep(madeSession(1), 2);
        QCOMPARE(TlsSessions::count(), TlsSessions::PerOwner + 1);
        QCOMPARE(ownerOf(10), quint64(0));
        QCOMPARE(ownerOf(11), quint64(0));
        QCOMPARE(ownerOf(uchar(10 + TlsSessions::PerOwner + 1)), quint64(1));
        QCOMPARE(ownerOf(1), quint64(2));
    }
};

QTEST_GUILESS_MAIN(TlsSessionsTest)
#include "tst_tlssessions.moc"
