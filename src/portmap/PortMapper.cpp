// SPDX-License-Identifier: Apache-2.0
// The mapper's two sides: jobs that run on a protocol's worker thread, and what the loop makes of
// their results.
#include "PortMapper.h"

#include "Contract.h"
#include "Gateway.h"
#include "LocalNetwork.h"
#include "NatPmpGateway.h"
#include "PcpGateway.h"
#include "UpnpGateway.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <mutex>

namespace {
// How long either protocol may take to find the router.
constexpr int DiscoveryMilliseconds = 4000;
// External ports tried for one internal port before giving up on it.
constexpr int Attempts = 8;

// Another external port for one whose wanted port is held: spread over the unprivileged ports,
// so that a taken port does not push onto the next one of a range this program maps too.
quint16 alternative(quint16 wanted, int attempt)
{
    return quint16(1024 + (int(wanted) - 1024 + attempt * 1009 + 64512) % 64512);
}

QString purposeName(PortMapper::Purpose purpose)
{
    switch (purpose) {
    case PortMapper::Purpose::Control:
        return QStringLiteral("control");
    case PortMapper::Purpose::Passive:
        return QStringLiteral("passive");
    case PortMapper::Purpose::Http:
        return QStringLiteral("HTTP");
    }
    return {};
}

QString line(const QString &text)
{
    return QStringLiteral("Port mapping: ") + text;
}

// "A, B and C", or "A, B or C" with joint "or".
QString names(const QList<PortMapper::Protocol> &protocols, const QString &joint)
{
    QStringList all;
    for (const PortMapper::Protocol &protocol : protocols)
        all.append(protocol.name);
    const QString last = all.isEmpty() ? QString() : all.takeLast();
    return all.isEmpty() ? last : all.join(QStringLiteral(", ")) + u' ' + joint + u' ' + last;
}
}  // namespace

// A protocol's thread and what lives on it: its gateway and the mappings it made.
struct PortMapper::Worker {
    explicit Worker(const Protocol &way) : protocol(way.name), make(way.make)
    {
        context->moveToThread(&thread);
        thread.start();
    }
    // Ends once the jobs posted before have run: the last of them may be removing mappings.
    ~Worker()
    {
        post([this] {
            const std::lock_guard<std::mutex> last(ended);
            thread.quit();
        });
        thread.wait();
        // What the jobs did on thread is ordered before what follows by the lock as well as by
        // the wait: thread sanitizers do not see inside Qt's wait, and would call the hash's
        // end here a race with the job that emptied it.
        const std::lock_guard<std::mutex> after(ended);
        delete context;
    }
    template <typename Job>
    void post(Job job)
    {
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
    }
    bool onOwnThread() const { return QThread::currentThread() == &thread; }

    QThread thread;
    std::mutex ended;
    QObject *context = new QObject;  // jobs posted to it run on thread
    const QString protocol;
    const std::function<std::unique_ptr<Gateway>()> make;
    // Touched on thread only:
    std::unique_ptr<Gateway> gateway;
    QHash<quint16, quint16> mapped;  // external port by internal port, as the router holds them
};

struct PortMapper::Outcome {
    Request request;
    Gateway::Mapped mapped;
    QString heldBy;  // why the wanted external port was passed over, when it was
};

namespace {
// On the worker: maps each request, keeping what this program mapped before and moving past
// external ports that another program holds.
template <typename Worker, typename Outcome, typename Request>
QList<Outcome> mapAll(Worker &worker, const QList<Request> &requests, int lease)
{
    KESTRUNE_EXPECT(worker.onOwnThread());
    QList<Outcome> outcomes;
    for (const Request &request : requests) {
        Outcome outcome{request, {}, {}};
        const quint16 wanted = worker.mapped.value(request.internal, request.internal);
        bool answered = false;
        for (int attempt = 0; attempt < Attempts && !answered; ++attempt) {
            const quint16 candidate = attempt == 0 ? wanted : alternative(wanted, attempt);
            const auto used = std::find(worker.mapped.cbegin(), worker.mapped.cend(), candidate);
            if (attempt > 0 && used != worker.mapped.cend())
                continue;
            const Gateway::Mapped mapped = worker.gateway->map(request.internal, candidate, lease);
            if (mapped.held && outcome.heldBy.isEmpty())
                outcome.heldBy = mapped.reason;
            if (!mapped.held) {
                outcome.mapped = mapped;
                answered = true;
            }
        }
        if (!answered)
            outcome.mapped.reason = QStringLiteral("every external port tried is held by another "
                                                   "program");
        if (outcome.mapped.ok)
            worker.mapped.insert(request.internal, outcome.mapped.externalPort);
        outcomes.append(outcome);
    }
    return outcomes;
}

// On the worker: removes every mapping it made; the count removed. A router that stops
// answering is not asked again for each of the rest.
template <typename Worker>
int unmapAll(Worker &worker)
{
    KESTRUNE_EXPECT(worker.onOwnThread());
    int removed = 0;
    for (auto it = worker.mapped.cbegin(); it != worker.mapped.cend(); ++it) {
        if (!worker.gateway->unmap(it.key(), it.value()))
            break;
        ++removed;
    }
    worker.mapped.clear();
    return removed;
}
}  // namespace

PortMapper::PortMapper(QObject *parent)
    : PortMapper({{QStringLiteral("UPnP IGD"), [] { return std::make_unique<UpnpGateway>(); }},
                  {QStringLiteral("PCP"), [] { return std::make_unique<PcpGateway>(); }},
                  {QStringLiteral("NAT-PMP"), [] { return std::make_unique<NatPmpGateway>(); }}},
                 parent)
{
}

PortMapper::PortMapper(QList<Protocol> protocols, QObject *parent)
    : QObject(parent), protocols_(std::move(protocols)), renewal_(new QTimer(this))
{
    renewal_->setSingleShot(true);
    connect(renewal_, &QTimer::timeout, this, &PortMapper::renew);
}

PortMapper::~PortMapper()
{
    finish();
}

void PortMapper::start()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (started_)
        return;
    started_ = true;
    if (workers_.empty()) {
        for (const Protocol &protocol : protocols_)
            workers_.push_back(std::make_unique<Worker>(protocol));
    }
    emit reported(line(QStringLiteral("looking for the router (%1)")
                           .arg(names(protocols_, QStringLiteral("and")))));
    for (const auto &each : workers_) {
        Worker *worker = each.get();
        const int generation = generation_;
        worker->post([this, worker, generation] {
            KESTRUNE_EXPECT(worker->onOwnThread());
            worker->gateway = worker->make();
            QString why;
            const QHostAddress router = worker->gateway->discover(DiscoveryMilliseconds, why);
            const QHostAddress external =
                router.isNull() ? QHostAddress() : worker->gateway->externalAddress(why);
            QMetaObject::invokeMethod(
                this,
                [=, this] { onDiscovered(worker, router, external, why, generation); },
                Qt::QueuedConnection);
        });
    }
}

void PortMapper::onDiscovered(Worker *worker, QHostAddress router, QHostAddress external,
                              QString why, int generation)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (generation != generation_ || winner_)
        return;
    const QString &protocol = worker->protocol;
    if (router.isNull()) {
        failures_.append(QStringLiteral("%1: %2").arg(protocol, why));
        if (failures_.size() == qsizetype(workers_.size()))
            emit problemReported(line(QStringLiteral(
                "no router answered %1 within %2 seconds (%3), so this server is not open to the "
                "internet: turn on UPnP, PCP or NAT-PMP in the router's settings, or forward the "
                "ports by hand (see \"Behind a home router\" in the README); the local network "
                "is still served")
                                        .arg(names(protocols_, QStringLiteral("or")))
                                        .arg(DiscoveryMilliseconds / 1000)
                                        .arg(failures_.join(QStringLiteral("; ")))));
        return;
    }
    winner_ = worker;
    external_ = external;
    emit reported(line(QStringLiteral("router %1 found by %2").arg(router.toString(), protocol)));
    if (external.isNull()) {
        emit problemReported(line(QStringLiteral(
            "the router does not tell its external address (%1), so clients on the internet "
            "cannot be given it: forward the ports by hand and set --passive-address; the local "
            "network is still served")
                               .arg(why)));
    } else if (LocalNetwork::isPrivate(external)) {
        emit problemReported(line(QStringLiteral(
            "the router's external address %1 is itself private (carrier-grade NAT, or a second "
            "router in front of it), so clients on the internet cannot reach this server through "
            "it: ask the internet provider for a public address, or forward the ports on the "
            "outer router by hand; the local network is still served")
                               .arg(external.toString())));
    } else {
        reachable_ = true;
        emit reported(line(QStringLiteral("external address %1").arg(external.toString())));
    }
    mapWaiting();
}

void PortMapper::addPort(quint16 internal, Purpose purpose)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    wanted_.append(Request{internal, purpose});
    waiting_.append(internal);
    mapWaiting();
}

void PortMapper::removePort(quint16 internal)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    wanted_.removeIf([internal](const Request &request) { return request.internal == internal; });
    waiting_.removeAll(internal);
    if (externalPorts_.remove(internal) > 0)
        emit changed();
    if (Worker *worker = winner_) {
        worker->post([worker, internal] {
            KESTRUNE_EXPECT(worker->onOwnThread());
            if (const auto external = worker->mapped.take(internal))
                worker->gateway->unmap(internal, external);
        });
    }
}

void PortMapper::mapWaiting()
{
    if (!winner_ || waiting_.isEmpty() || !started_)
        return;
    // One job for each purpose, the control port's first: routers take a while over each
    // mapping, and the address to give people should not wait for twenty passive ports.
    for (const Purpose purpose : {Purpose::Control, Purpose::Http, Purpose::Passive}) {
        QList<Request> requests;
        for (const Request &request : std::as_const(wanted_)) {
            if (request.purpose == purpose && waiting_.contains(request.internal))
                requests.append(request);
        }
        if (!requests.isEmpty())
            post(requests, false);
    }
    waiting_.clear();
}

void PortMapper::post(const QList<Request> &requests, bool renewal)
{
    Worker *worker = winner_;
    const int generation = generation_;
    const int lease = lease_;
    worker->post([this, worker, requests, lease, renewal, generation] {
        const auto outcomes = mapAll<Worker, Outcome>(*worker, requests, lease);
        QMetaObject::invokeMethod(
            this, [=, this] { onMapped(outcomes, renewal, generation); }, Qt::QueuedConnection);
    });
}

void PortMapper::renew()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (!winner_)
        return;
    QList<Request> requests;
    for (const Request &request : std::as_const(wanted_)) {
        if (externalPorts_.contains(request.internal))
            requests.append(request);
    }
    post(requests, true);
}

void PortMapper::onMapped(const QList<Outcome> &outcomes, bool renewal, int generation)
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (generation != generation_)
        return;
    const QString shownAddress = external_.isNull() ? QStringLiteral("the router") : external_.toString();
    int shortest = 0;
    QList<const Outcome *> passiveSame;
    QStringList refused;
    for (const Outcome &outcome : outcomes) {
        const quint16 internal = outcome.request.internal;
        // Removed while the router was mapping it: the removal followed on the router's thread.
        const auto stillWanted = [internal](const Request &request) {
            return request.internal == internal;
        };
        if (std::none_of(wanted_.cbegin(), wanted_.cend(), stillWanted))
            continue;
        const QString purpose = purposeName(outcome.request.purpose);
        if (!outcome.mapped.ok) {
            externalPorts_.remove(internal);
            refused.append(QString::number(internal));
            emit problemReported(line(QStringLiteral("the router refused to map %1 port %2: %3")
                                   .arg(purpose)
                                   .arg(internal)
                                   .arg(outcome.mapped.reason)));
            continue;
        }
        externalPorts_.insert(internal, outcome.mapped.externalPort);
        if (outcome.mapped.lease > 0)
            shortest = shortest == 0 ? outcome.mapped.lease : qMin(shortest, outcome.mapped.lease);
        if (renewal)
            continue;
        if (!outcome.heldBy.isEmpty())
            emit reported(line(QStringLiteral("external port %1 is held by another program (%2), "
                                              "so %3 port %1 is mapped to %4:%5 instead")
                                   .arg(internal)
                                   .arg(outcome.heldBy, purpose, shownAddress)
                                   .arg(outcome.mapped.externalPort)));
        else if (outcome.request.purpose == Purpose::Passive &&
                 outcome.mapped.externalPort == internal)
            passiveSame.append(&outcome);
        else
            emit reported(line(QStringLiteral("%1 port %2 mapped to %3:%4")
                                   .arg(purpose)
                                   .arg(internal)
                                   .arg(shownAddress)
                                   .arg(outcome.mapped.externalPort)));
        if (outcome.request.purpose == Purpose::Control && reachable_)
            emit reported(line(QStringLiteral("clients on the internet reach this server at "
                                              "ftp://%1:%2/")
                                   .arg(shownAddress)
                                   .arg(outcome.mapped.externalPort)));
    }
    const QString leaseText = shortest > 0 ? QStringLiteral("for %1 s").arg(shortest)
                                           : QStringLiteral("until removed");
    if (renewal) {
        emit reported(line(QStringLiteral("%1 mappings renewed %2")
                               .arg(outcomes.size() - refused.size())
                               .arg(leaseText)));
    } else if (!passiveSame.isEmpty()) {
        const quint16 first = passiveSame.constFirst()->request.internal;
        const quint16 last = passiveSame.constLast()->request.internal;
        emit reported(line(QStringLiteral("%1 passive ports from %2 to %3 mapped to %4 on the "
                                          "same ports, %5")
                               .arg(passiveSame.size())
                               .arg(first)
                               .arg(last)
                               .arg(shownAddress, leaseText)));
    }
    if (!refused.isEmpty() && !renewal)
        emit problemReported(line(QStringLiteral(
            "the router would not open port(s) %1, so clients on the internet may not reach "
            "them: forward them by hand on the router (see \"Behind a home router\" in the "
            "README); the local network is still served")
                               .arg(refused.join(QStringLiteral(", ")))));
    // Each batch's leases run from its own answer; the renewal goes at half the earliest.
    const int half = qMax(1, shortest / 2) * 1000;
    if (shortest > 0 && (!renewal_->isActive() || renewal_->remainingTime() > half))
        renewal_->start(half);
    emit changed();
}

void PortMapper::stop()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (!started_)
        return;
    started_ = false;
    ++generation_;
    renewal_->stop();
    if (Worker *worker = winner_) {
        worker->post([this, worker] {
            const int removed = unmapAll(*worker);
            QMetaObject::invokeMethod(
                this, [=, this] { reportRemoval(removed); }, Qt::QueuedConnection);
        });
    }
    // A worker may still be asking for the router, which takes seconds: each says when it is
    // through, so that the owner can let this go then rather than wait for it.
    for (const auto &worker : workers_) {
        ++busy_;
        worker->post([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (--busy_ == 0 && isIdle())
                        emit idle();
                },
                Qt::QueuedConnection);
        });
    }
    clear();
}

void PortMapper::finish()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    stop();
    workers_.clear();
    // The removal's line was queued to a loop that may not run again.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void PortMapper::reportRemoval(int count)
{
    emit reported(line(QStringLiteral("%1 mappings removed from the router").arg(count)));
}

void PortMapper::clear()
{
    const bool had = reachable_ || !externalPorts_.isEmpty();
    winner_ = nullptr;
    failures_.clear();
    wanted_.clear();
    waiting_.clear();
    externalPorts_.clear();
    external_.clear();
    reachable_ = false;
    if (had)
        emit changed();
}
