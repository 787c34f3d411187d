// SPDX-License-Identifier: Apache-2.0
// Starts and stops the port mapper with the server, and carries its results to the server.
#include "RouterPorts.h"

#include "Contract.h"
#include "FtpServer.h"

#include <QtGlobal>

namespace {
// Seconds each mapping is asked for. KESTRUNE_MAP_LEASE shortens it, for tests of the renewal.
int lease()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KESTRUNE_MAP_LEASE", &ok);
    return ok && seconds > 0 ? seconds : 3600;
}
}  // namespace

RouterPorts::RouterPorts(FtpServer &server, QObject *parent) : QObject(parent), server_(server)
{
    mapper_.setLease(lease());
    connect(&mapper_, &PortMapper::reported, this, [this](const QString &line) {
        server_.reportAside(StatusReport{line, StatusPicture::Image4});
    });
    connect(&mapper_, &PortMapper::problemReported, this, [this](const QString &line) {
        server_.reportAside(StatusReport{line, StatusPicture::Image5});
    });
    connect(&mapper_, &PortMapper::changed, this, [this] {
        server_.setPortMapping(mapper_.externalAddress(), mapper_.externalPorts());
        emit changed();
    });
    connect(&server_, &FtpServer::switchChanged, this, &RouterPorts::follow);
    follow();
}

RouterPorts::~RouterPorts()
{
    mapper_.finish();
    server_.setPortMapping({}, {});
}

void RouterPorts::follow()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (server_.isListening() == listening_)
        return;
    listening_ = server_.isListening();
    if (!listening_) {
        mapper_.stop();
        return;
    }
    mapper_.start();
    mapper_.addPort(server_.listeningPort(), PortMapper::Purpose::Control);
    const PassiveSettings &passive = server_.passive();
    if (passive.enabled && passive.firstPort != 0) {
        for (uint port = passive.firstPort; port <= passive.lastPort; ++port)
            mapper_.addPort(quint16(port), PortMapper::Purpose::Passive);
    }
    for (const auto &[port, purpose] : std::as_const(extraPorts_))
        mapper_.addPort(port, purpose);
}

void RouterPorts::addPort(quint16 port, PortMapper::Purpose purpose)
{
    extraPorts_.append({port, purpose});
    if (listening_)
        mapper_.addPort(port, purpose);
}

QString RouterPorts::publicAddress() const
{
    const QHostAddress external = mapper_.externalAddress();
    const quint16 control = mapper_.externalPorts().value(server_.listeningPort());
    if (external.isNull() || control == 0)
        return {};
    return QStringLiteral("ftp://%1:%2/").arg(external.toString()).arg(control);
}
