// SPDX-License-Identifier: Apache-2.0
// Starts and stops the port mapper with the server, and carries its results to the server.
#include "RouterPorts.h"

#include "Contract.h"
#include "FtpServer.h"
#include "HttpServer.h"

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
        problem_ = line;
        emit changed();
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
    // A released one cleared the server's mapping when released; another may have set it since.
    if (!released_)
        server_.setPortMapping({}, {});
}

void RouterPorts::release()
{
    disconnect(&server_, nullptr, this, nullptr);
    if (auto *http = server_.findChild<HttpServer *>())
        disconnect(http, nullptr, this, nullptr);
    listening_ = false;
    httpPort_ = 0;
    mapper_.stop();
    server_.setPortMapping({}, {});
    released_ = true;
    if (mapper_.isIdle())
        deleteLater();
    else
        connect(&mapper_, &PortMapper::idle, this, &QObject::deleteLater);
}

void RouterPorts::follow()
{
    KESTRUNE_EXPECT_OWN_THREAD(this);
    if (server_.isListening() == listening_)
        return;
    listening_ = server_.isListening();
    if (!listening_) {
        httpPort_ = 0;
        mapper_.stop();
        return;
    }
    problem_.clear();
    mapper_.start();
    mapper_.addPort(server_.listeningPort(), PortMapper::Purpose::Control);
    const PassiveSettings &passive = server_.passive();
    if (passive.enabled && passive.firstPort != 0) {
        for (uint port = passive.firstPort; port <= passive.lastPort; ++port)
            mapper_.addPort(quint16(port), PortMapper::Purpose::Passive);
    }
    // The drop page starts after the server says it listens, and may move while it does.
    if (auto *http = server_.findChild<HttpServer *>()) {
        connect(http, &HttpServer::listeningChanged, this, &RouterPorts::followHttp,
                Qt::UniqueConnection);
        followHttp(http->isListening());
    }
}

void RouterPorts::followHttp(bool listening)
{
    const auto *http = server_.findChild<HttpServer *>();
    const quint16 port = listening && listening_ && http ? http->port() : 0;
    if (port == httpPort_)
        return;
    if (httpPort_ != 0 && listening_)
        mapper_.removePort(httpPort_);
    httpPort_ = port;
    if (port != 0)
        mapper_.addPort(port, PortMapper::Purpose::Http);
}

QHostAddress RouterPorts::publicAddress() const
{
    return server_.passive().external;
}

quint16 RouterPorts::publicPort(quint16 internal) const
{
    return publicAddress().isNull() ? 0 : server_.passive().externalPorts.value(internal);
}
