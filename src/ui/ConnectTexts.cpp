// SPDX-License-Identifier: Apache-2.0
// Addresses and client instructions for the How to connect window.
#include "ConnectTexts.h"

#include "TlsOptions.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#if QT_CONFIG(ssl)
#include <QSslKey>
#endif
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

QString webUrl(const QHostAddress &address, quint16 port, bool secure)
{
    return (secure ? QStringLiteral("https") : QStringLiteral("http")) + ftpUrl(address, port).mid(3);
}

#if QT_CONFIG(ssl)
CertificateCheck certificateCheck(TlsMode mode, const QSslCertificate &certificate)
{
    const auto hex = [&](QCryptographicHash::Algorithm algorithm) {
        return QString::fromLatin1(certificate.digest(algorithm).toHex(':')).toUpper();
    };
    // curl pins the SHA-256 of the key's DER SubjectPublicKeyInfo, which is what Qt's
    // toDer() of a public key gives.
    const QByteArray key = certificate.publicKey().toDer();
    return {
        mode,
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64()),
        hex(QCryptographicHash::Sha1), hex(QCryptographicHash::Sha256)};
}
#endif

QString loginText(Login login)
{
    switch (login) {
        case Login::SharedPassword:
            return QStringLiteral(
                "Log in with any user name and the upload password you were given.");
        case Login::PerUser:
            return QStringLiteral(
                "Log in with your own user name and the password you were given; each user uploads "
                "into a folder of their own, which they see as /.");
        case Login::Anyone:
            break;
    }
    return QStringLiteral("Log in with any user name and password.");
}

ClientLines clientLines(const QHostAddress &address, quint16 port, bool passive,
                        const CertificateCheck &tls, Login login)
{
    const QString url = ftpUrl(address, port);
    QString host = address.toString();
    const bool encrypted = tls.mode != TlsMode::Off;
    const QString user = login == Login::Anyone ? QString() : QStringLiteral(" -u NAME");
    ClientLines lines;
    // The certificate is the server's own, signed by no authority the client knows: -k lets
    // curl past that, and the pinned key is what it checks instead.
    lines.curl = QStringLiteral("curl%1%2 -T photo.jpg%3 %4")
                     .arg(user,
                          encrypted ? QStringLiteral(" --ssl-reqd -k --pinnedpubkey sha256//") +
                                          tls.publicKeySha256
                                    : QString(),
                          passive ? QString() : QStringLiteral(" --ftp-port -"), url);
    if (encrypted && !passive)
        lines.curlNote = QStringLiteral(
            "curl before 8.0 cannot encrypt an active-mode upload: with it, allow passive mode or "
            "use lftp.");
    QString settings;
    if (!passive)
        settings += QStringLiteral("set ftp:passive-mode off; ");
    if (encrypted)
        // Without -u lftp logs in as anonymous, and keeps anonymous logins clear unless told.
        settings += QStringLiteral(
                        "set ftp:ssl-force true; set ftp:ssl-allow-anonymous true; "
                        "set ftp:ssl-protect-data true; "
                        "set ssl:verify-certificate/%1 no; ")
                        .arg(tls.sha1);
    lines.lftp =
        QStringLiteral("lftp%1 -e '%2put photo.jpg; bye' %3").arg(user, settings, url.chopped(1));
    const QString credentials =
        login == Login::Anyone           ? QStringLiteral("any user name and password")
        : login == Login::SharedPassword ? QStringLiteral("any user name and the upload password")
                                         : QStringLiteral("your own user name and password");
    lines.fileZilla =
        QStringLiteral(
            "FileZilla: Site Manager, new site: host %1, port %2, encryption \"%3\", "
            "%4; Transfer Settings: %5. Then drag files into the server's side.")
            .arg(host)
            .arg(port)
            .arg(encrypted ? QStringLiteral("Require explicit FTP over TLS")
                           : QStringLiteral("Only use plain FTP (insecure)"),
                 credentials, passive ? QStringLiteral("Default") : QStringLiteral("Active"));
    if (encrypted)
        lines.fileZilla += QStringLiteral(
                               " When it shows the certificate, accept it only if its "
                               "SHA-256 fingerprint reads %1.")
                               .arg(tls.sha256);
    return lines;
}

QString serverFacts(bool listening, quint16 port, const QHostAddress &bind, bool passive,
                    TlsMode tls)
{
    const bool any =
        bind == QHostAddress::Any || bind == QHostAddress::AnyIPv4 || bind == QHostAddress::AnyIPv6;
    const QString where = any ? QStringLiteral("every address") : bind.toString();
    // Port 0 is only a wish for a free port; which one is known once it listens.
    const QString portText =
        port == 0 ? QStringLiteral("a free port") : QStringLiteral("port %1").arg(port);
    return QStringLiteral("%1 %2, %3; passive mode %4; TLS %5")
        .arg(listening ? QStringLiteral("Listening on") : QStringLiteral("Stopped; starts on"),
             portText, where, passive ? QStringLiteral("on") : QStringLiteral("off"),
             TlsOptions::modeName(tls));
}

QString passiveClients(bool passive)
{
    const QString who = QStringLiteral(
        "Passive mode is needed by web browsers and file managers, phone apps, most graphical "
        "clients (FileZilla by default) and every client behind a router (NAT) or a firewall, "
        "which the server cannot connect back to.");
    return passive ? who
                   : who + QStringLiteral(
                               " Turn it on with Server > Allow passive mode or in "
                               "Settings (headless: --passive).");
}

}  // namespace ConnectTexts
