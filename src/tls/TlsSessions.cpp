// SPDX-License-Identifier: Apache-2.0
// Keeps the control connections' TLS sessions for their data connections.
#include "TlsSessions.h"

#include "OpenSsl.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <ctime>

namespace {
const OpenSsl::Ssl &libssl()
{
    return OpenSsl::ssl();
}

struct Kept {
    QByteArray id;
    SSL_SESSION *session = nullptr;
    quint64 owner = 0;
};

QMutex lock;
// Never destroyed: OpenSSL may be cleaned up before a static destructor would give back what is
// left at exit, and sessions still held through this pointer are not taken for leaked.
QList<Kept> &kept = *new QList<Kept>;  // oldest first

QByteArray idOf(const SSL_SESSION *session)
{
    unsigned int length = 0;
    const unsigned char *id = libssl().SSL_SESSION_get_id(session, &length);
    return QByteArray(reinterpret_cast<const char *>(id), int(length));
}

bool expired(const SSL_SESSION *session)
{
    return libssl().SSL_SESSION_get_time(session) + libssl().SSL_SESSION_get_timeout(session) <
           std::time(nullptr);
}

void release(qsizetype index)
{
    libssl().SSL_SESSION_free(kept.at(index).session);
    kept.removeAt(index);
}

// Locked: the oldest session past a bound goes first.
void bound(quint64 owner)
{
    qsizetype ownersFirst = -1;
    int owners = 0;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).owner == owner && owners++ == 0)
            ownersFirst = i;
    }
    if (owners > TlsSessions::PerOwner)
        release(ownersFirst);
    if (kept.size() > TlsSessions::MaxSessions)
        release(0);
}
}  // namespace

void TlsSessions::keep(SSL_SESSION *session, quint64 owner)
{
    const QByteArray id = idOf(session);
    if (id.isEmpty()) {
        libssl().SSL_SESSION_free(session);
        return;
    }
    QMutexLocker locked(&lock);
    kept.append({id, session, owner});
    bound(owner);
}

SSL_SESSION *TlsSessions::find(const unsigned char *id, unsigned int length, quint64 *owner)
{
    const QByteArray wanted(reinterpret_cast<const char *>(id), int(length));
    QMutexLocker locked(&lock);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).id != wanted)
            continue;
        if (expired(kept.at(i).session)) {
            release(i);
            return nullptr;
        }
        // A copy: OpenSSL marks the session of a connection that ends without close_notify as
        // not to be resumed, and the control connection's must stay resumable after that.
        *owner = kept.at(i).owner;
        return libssl().SSL_SESSION_dup(kept.at(i).session);
    }
    return nullptr;
}

void TlsSessions::forget(quint64 owner)
{
    QMutexLocker locked(&lock);
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        if (kept.at(i).owner == owner)
            release(i);
    }
}

int TlsSessions::count()
{
    QMutexLocker locked(&lock);
    return int(kept.size());
}
