// Addresses and client instructions for the How to connect window.
#include "ConnectTexts.h"

#include <QNetworkInterface>
#include <algorithm>

namespace ConnectTexts {

QList<NamedAddress> machineAddresses()
{
    QList<NamedAddress> found;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (!entry.ip().isLoopback())
                found.append({interface.humanReadableName(), entry.ip()});
        }
    }
    return found;
}

namespace {
int preference(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return 0;
    return address.isLinkLocal() ? 2 : 1;
}
}  // namespace

QList<NamedAddress> reachable(const QList<NamedAddress> &addresses, const QHostAddress &bind)
{
    QList<NamedAddress> result;
    if (bind == QHostAddress::Any || bind == QHostAddress::AnyIPv4 ||
        bind == QHostAddress::AnyIPv6) {
        const auto wanted = bind.protocol();
        std::copy_if(addresses.cbegin(), addresses.cend(), std::back_inserter(result),
                     [&](const NamedAddress &named) {
                         return wanted == QAbstractSocket::AnyIPProtocol ||
                                named.address.protocol() == wanted;
                     });
    } else {
        const auto same =
            std::find_if(addresses.cbegin(), addresses.cend(),
                         [&](const NamedAddress &named) { return named.address.isEqual(bind); });
        const QString name = same != addresses.cend() ? same->interfaceName
                             : bind.isLoopback()      ? QStringLiteral("this computer only")
                                                      : QString();
        result.append({name, bind});
    }
    std::stable_sort(result.begin(), result.end(), [](const auto &a, const auto &b) {
        return preference(a.address) < preference(b.address);
    });
    return result;
}

QString ftpUrl(const QHostAddress &address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QStringLiteral("ftp://%1:%2/").arg(QHostAddress(v4).toString()).arg(port);
    QString host = address.toString();
    host.replace(u'%', QStringLiteral("%25"));
    return QStringLiteral("ftp://[%1]:%2/").arg(host).arg(port);
}

ClientLines clientLines(const QHostAddress &address, quint16 port, bool passive, bool tls)
{
    const QString url = ftpUrl(address, port);
    QString host = address.toString();
    ClientLines lines;
    lines.curl = QStringLiteral("curl%1 -T photo.jpg%2 %3")
                     .arg(tls ? QStringLiteral(" --ssl-reqd") : QString(),
                          passive ? QString() : QStringLiteral(" --ftp-port -"), url);
    QString settings;
    if (!passive)
        settings += QStringLiteral("set ftp:passive-mode off; ");
    if (tls)
        settings += QStringLiteral("set ftp:ssl-force true; ");
    lines.lftp = QStringLiteral("lftp -e '%1put photo.jpg; bye' %2").arg(settings, url.chopped(1));
    lines.fileZilla = QStringLiteral(
                          "FileZilla: Site Manager, new site: host %1, port %2, encryption \"%3\", "
                          "any user name and password; Transfer Settings: %4. Then drag files "
                          "into the server's side.")
                          .arg(host)
                          .arg(port)
                          .arg(tls ? QStringLiteral("Require explicit FTP over TLS")
                                   : QStringLiteral("Only use plain FTP (insecure)"),
                               passive ? QStringLiteral("Default") : QStringLiteral("Active"));
    return lines;
}

QString passiveClients(bool passive)
{
    const QString who = QStringLiteral(
        "Passive mode is needed by web browsers and file managers, phone apps, most graphical "
        "clients (FileZilla by default) and every client behind a router (NAT) or a firewall, "
        "which the server cannot connect back to.");
    return passive ? who
                   : who + QStringLiteral(" Turn it on with Server > Allow passive mode or in "
                                          "Settings (headless: --passive).");
}

}  // namespace ConnectTexts
