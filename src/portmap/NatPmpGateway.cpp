// SPDX-License-Identifier: Apache-2.0
// The NAT-PMP requests, each answered within the caller's time or given up.
#include "NatPmpGateway.h"

#include "SocketWait.h"

#include <QDeadlineTimer>
#include <QtEndian>
#include <optional>

#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <sys/time.h>

namespace {
// Each request is retried on libnatpmp's schedule (250 ms, doubling), but never past this: the
// library alone would keep trying for a minute.
constexpr int AnswerMilliseconds = 3000;

QString natPmpError(int code)
{
    if (code == NATPMP_TRYAGAIN)
        return QStringLiteral("no answer within %1 seconds").arg(AnswerMilliseconds / 1000);
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(strnatpmperr(code))).arg(code);
}
}  // namespace

struct NatPmpGateway::Session {
    natpmp_t handle = {};
    Session() { handle.s = -1; }
    ~Session() { closenatpmp(&handle); }

    // The router's answer to "what is your public address?", or nothing with why.
    std::optional<QHostAddress> publicAddress(int milliseconds, QString &why);

    // The answer to the request just sent, of type (NATPMP_RESPTYPE_*) and for internal port
    // when that is not 0, or a negative libnatpmp code. A retried request may be answered twice,
    // and the library takes whatever arrives first for the answer, so an answer to an earlier
    // request is passed over and the wait goes on.
    int answer(natpmpresp_t &response, int milliseconds, int type, quint16 internal = 0)
    {
        const QDeadlineTimer deadline(milliseconds);
        for (;;) {
            timeval wait = {};
            getnatpmprequesttimeout(&handle, &wait);
            const qint64 untilRetry = qint64(wait.tv_sec) * 1000 + wait.tv_usec / 1000;
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return NATPMP_TRYAGAIN;
            SocketWait::readable(handle.s, int(qBound<qint64>(1, untilRetry, left)));
            const int result = readnatpmpresponseorretry(&handle, &response);
            if (result == NATPMP_TRYAGAIN)
                continue;
            const bool stale =
                response.type != type ||
                (result >= 0 && internal != 0 && response.pnu.newportmapping.privateport != internal);
            if (!stale || result == NATPMP_ERR_RECVFROM || result == NATPMP_ERR_NOPENDINGREQ)
                return result;
            handle.has_pending_request = 1;
        }
    }
};

std::optional<QHostAddress> NatPmpGateway::Session::publicAddress(int milliseconds, QString &why)
{
    natpmpresp_t response = {};
    int result = sendpublicaddressrequest(&handle);
    if (result >= 0)
        result = answer(response, milliseconds, NATPMP_RESPTYPE_PUBLICADDRESS);
    if (result < 0) {
        why = natPmpError(result);
        return std::nullopt;
    }
    return QHostAddress(qFromBigEndian(quint32(response.pnu.publicaddress.addr.s_addr)));
}

NatPmpGateway::NatPmpGateway() = default;

QHostAddress NatPmpGateway::defaultGateway()
{
    // The library finds it on opening its socket, and sends nothing before it is asked.
    Session session;
    if (initnatpmp(&session.handle, 0, 0) < 0)
        return {};
    return QHostAddress(qFromBigEndian(quint32(session.handle.gateway)));
}
NatPmpGateway::~NatPmpGateway() = default;

QHostAddress NatPmpGateway::discover(int milliseconds, QString &why)
{
    auto session = std::make_unique<Session>();
    if (const int result = initnatpmp(&session->handle, 0, 0); result < 0) {
        why = natPmpError(result);
        return {};
    }
    // NAT-PMP has no discovery of its own: the router is whoever answers this first question.
    if (!session->publicAddress(milliseconds, why))
        return {};
    const quint32 gateway = qFromBigEndian(quint32(session->handle.gateway));
    session_ = std::move(session);
    return QHostAddress(gateway);
}

QHostAddress NatPmpGateway::externalAddress(QString &why)
{
    Q_ASSERT(session_);
    return session_->publicAddress(AnswerMilliseconds, why).value_or(QHostAddress());
}

Gateway::Mapped NatPmpGateway::map(quint16 internal, quint16 external, int lease)
{
    Q_ASSERT(session_);
    natpmpresp_t response = {};
    // The router moves the mapping to another external port itself when this one is taken.
    int result = sendnewportmappingrequest(&session_->handle, NATPMP_PROTOCOL_TCP, internal,
                                           external, uint32_t(lease));
    if (result >= 0)
        result = session_->answer(response, AnswerMilliseconds, NATPMP_RESPTYPE_TCPPORTMAPPING,
                                  internal);
    if (result < 0)
        return Mapped{false, external, 0, false, natPmpError(result)};
    const auto &mapping = response.pnu.newportmapping;
    return Mapped{true, mapping.mappedpublicport, int(mapping.lifetime), false, {}};
}

bool NatPmpGateway::unmap(quint16 internal, quint16)
{
    Q_ASSERT(session_);
    natpmpresp_t response = {};
    // A lifetime of 0 removes the mapping of this internal port, whatever its external one.
    if (sendnewportmappingrequest(&session_->handle, NATPMP_PROTOCOL_TCP, internal, 0, 0) < 0)
        return false;
    return session_->answer(response, AnswerMilliseconds, NATPMP_RESPTYPE_TCPPORTMAPPING,
                            internal) != NATPMP_TRYAGAIN;
}
