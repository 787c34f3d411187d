// SPDX-License-Identifier: Apache-2.0
// The UPnP IGD calls; a mapping's description names this program, so that a later run knows its own.
#include "UpnpGateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <QUrl>

namespace {
constexpr const char *Description = "KestruneFTP";
// UPnP error codes that mean the external port is someone else's.
constexpr int ConflictInMappingEntry = 718;
constexpr int OnlyPermanentLeasesSupported = 725;

QString upnpError(int code)
{
    const char *text = strupnperror(code);
    return text ? QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text)).arg(code)
                : QStringLiteral("UPnP error %1").arg(code);
}
}  // namespace

struct UpnpGateway::Router {
    UPNPUrls urls = {};
    IGDdatas data = {};
    QByteArray lanAddress;  // this machine's address on the router's side: the mappings' target
    ~Router() { FreeUPNPUrls(&urls); }
    const char *control() const { return urls.controlURL; }
    const char *service() const { return data.first.servicetype; }
};

UpnpGateway::UpnpGateway() = default;
UpnpGateway::~UpnpGateway() = default;

QHostAddress UpnpGateway::discover(int milliseconds, QString &why)
{
    int error = 0;
    // The library asks for four kinds of device in turn, waiting the delay for each when nobody
    // answers; a router answers the first within a second.
    const int eachKind = qMax(1000, milliseconds / 4);
    UPNPDev *devices = upnpDiscover(eachKind, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        why = QStringLiteral("no UPnP device answered");
        return {};
    }
    auto router = std::make_unique<Router>();
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &router->urls, &router->data, lan, sizeof lan);
    freeUPNPDevlist(devices);
    if (found != 1) {
        why = found == 2 ? QStringLiteral("the UPnP router says it is not connected")
                         : QStringLiteral("no UPnP device is an internet gateway");
        return {};
    }
    router->lanAddress = lan;
    const QHostAddress address(QUrl(QString::fromUtf8(router->control())).host());
    router_ = std::move(router);
    return address;
}

QHostAddress UpnpGateway::externalAddress(QString &why)
{
    Q_ASSERT(router_);
    char text[40] = {};
    const int result = UPNP_GetExternalIPAddress(router_->control(), router_->service(), text);
    const QHostAddress address(QString::fromLatin1(text));
    if (result != UPNPCOMMAND_SUCCESS || address.isNull()) {
        why = result != UPNPCOMMAND_SUCCESS ? upnpError(result)
                                            : QStringLiteral("the router has no external address");
        return {};
    }
    return address;
}

Gateway::Mapped UpnpGateway::map(quint16 internal, quint16 external, int lease)
{
    Q_ASSERT(router_);
    const QByteArray externalText = QByteArray::number(external);
    const QByteArray internalText = QByteArray::number(internal);
    // Adding over a mapping to this same machine would quietly take it over, so look first.
    char client[40] = {}, port[8] = {}, description[96] = {}, enabled[8] = {}, held[16] = {};
    if (UPNP_GetSpecificPortMappingEntry(router_->control(), router_->service(), externalText,
                                         "TCP", nullptr, client, port, description, enabled,
                                         held) == UPNPCOMMAND_SUCCESS) {
        const bool ours = router_->lanAddress == client && internalText == port &&
                          qstrcmp(description, Description) == 0;
        if (!ours)
            return Mapped{false, external, 0, true,
                          QStringLiteral("%1:%2, \"%3\"")
                              .arg(QString::fromLatin1(client), QString::fromLatin1(port),
                                   QString::fromUtf8(description))};
    }
    int result = UPNP_AddPortMapping(router_->control(), router_->service(), externalText,
                                     internalText, router_->lanAddress, Description, "TCP",
                                     nullptr, QByteArray::number(lease));
    if (result == OnlyPermanentLeasesSupported) {
        lease = 0;
        result = UPNP_AddPortMapping(router_->control(), router_->service(), externalText,
                                     internalText, router_->lanAddress, Description, "TCP",
                                     nullptr, "0");
    }
    if (result != UPNPCOMMAND_SUCCESS)
        return Mapped{false, external, 0, result == ConflictInMappingEntry, upnpError(result)};
    return Mapped{true, external, lease, false, {}};
}

bool UpnpGateway::unmap(quint16, quint16 external)
{
    Q_ASSERT(router_);
    // A UPnP error is an answer (the mapping may have expired); an HTTP or socket one is not.
    return UPNP_DeletePortMapping(router_->control(), router_->service(),
                                  QByteArray::number(external), "TCP", nullptr) >= 0;
}
