// SPDX-License-Identifier: Apache-2.0
// Opens this machine's ports on the home router (UPnP IGD, PCP or NAT-PMP) and learns its public address.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class Gateway;
class QTimer;

// Lives on the event loop's thread. start() asks every protocol at once, each on a worker thread
// of its own since the libraries block; the first router that answers within a few seconds
// serves every later request, on that same thread, and its results come back to the loop as
// queued calls. Ports added before or after it answered are mapped, each lease renewed at half
// its time, until stop() removes every mapping on that thread, without waiting; idle() says when
// every thread has done all it was given. The destructor stops too and waits for the threads,
// briefly, so that the program's end leaves nothing open.
class PortMapper : public QObject {
    Q_OBJECT
public:
    enum class Purpose { Control, Passive, Http };

    // One way of asking the router, made on its worker thread.
    struct Protocol {
        QString name;
        std::function<std::unique_ptr<Gateway>()> make;
    };

    // Asks by UPnP IGD, PCP and NAT-PMP.
    explicit PortMapper(QObject *parent = nullptr);
    PortMapper(QList<Protocol> protocols, QObject *parent);
    ~PortMapper() override;

    // Seconds each mapping is asked for; the router may give less, or only permanent ones.
    void setLease(int seconds) { lease_ = seconds; }
    void start();
    // The one call for every port to open: mapped at once if the router is known, else when it is.
    void addPort(quint16 internal, Purpose purpose);
    // Removes the mapping of one port added before, while the others stay.
    void removePort(quint16 internal);
    // Removes every mapping and forgets the router; start() may follow.
    void stop();
    // stop(), then waits (a few seconds at most) until the router has answered.
    void finish();
    // Stopped, and no worker thread has anything left to do: going now waits for nothing.
    bool isIdle() const { return !started_ && busy_ == 0; }

    // The router's public address while clients on the internet can reach it; null otherwise.
    QHostAddress externalAddress() const { return reachable_ ? external_ : QHostAddress(); }
    // Each mapped port's external port, by its port on this machine.
    const QHash<quint16, quint16> &externalPorts() const { return externalPorts_; }

signals:
    // One line for each step, for the status line and the command log.
    void reported(const QString &line);
    // A line saying what keeps clients on the internet out, and what to do instead.
    void problemReported(const QString &line);
    // externalAddress() or externalPorts() changed.
    void changed();
    // isIdle() became true.
    void idle();

private:
    struct Worker;
    struct Request {
        quint16 internal = 0;
        Purpose purpose = Purpose::Control;
    };
    struct Outcome;

    void onDiscovered(Worker *worker, QHostAddress router, QHostAddress external, QString why,
                      int generation);
    void mapWaiting();
    // Sends requests to the router's thread; their outcomes come back to onMapped().
    void post(const QList<Request> &requests, bool renewal);
    void onMapped(const QList<Outcome> &outcomes, bool renewal, int generation);
    void renew();
    void reportRemoval(int count);
    void clear();

    const QList<Protocol> protocols_;
    std::vector<std::unique_ptr<Worker>> workers_;  // one for each protocol, from the first start
    Worker *winner_ = nullptr;
    QStringList failures_;
    QList<Request> wanted_;    // every port asked for while started
    QList<quint16> waiting_;   // of those, the ones not yet sent to the router
    QHash<quint16, quint16> externalPorts_;
    QHostAddress external_;
    bool reachable_ = false;
    bool started_ = false;
    int generation_ = 0;  // results from before the last stop() are dropped
    int lease_ = 3600;
    int busy_ = 0;        // worker threads that have not yet done all that stop() left them
    QTimer *renewal_ = nullptr;
};
