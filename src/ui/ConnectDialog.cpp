// SPDX-License-Identifier: Apache-2.0
// Filling the How to connect window from the server's state and the machine's interfaces.
#include "ConnectDialog.h"

#include "FtpServer.h"
#include "HttpServer.h"
#include "QrCode.h"
#include "RouterPorts.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *addText(QVBoxLayout *layout, const QString &text, const char *name = nullptr)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name)
        label->setObjectName(QLatin1String(name));
    layout->addWidget(label);
    return label;
}

QString passiveState(const PassiveSettings &passive)
{
    if (!passive.enabled)
        return QStringLiteral(
            "Passive mode: off. Clients must use active mode, in which the "
            "server connects back to them.");
    QStringList details;
    if (passive.firstPort != 0)
        details << QStringLiteral("data ports %1-%2").arg(passive.firstPort).arg(passive.lastPort);
    if (!passive.announced.isNull())
        details << QStringLiteral("PASV names %1").arg(passive.announced.toString());
    return QStringLiteral("Passive mode: on; clients may use either mode") +
           (details.isEmpty() ? QString() : QStringLiteral(" (") + details.join("; ") + u')') +
           u'.';
}

QString tlsState(const TlsSetup &tls)
{
    if (!tls.offered())
        return QStringLiteral("TLS: off. Names, passwords and files travel unencrypted.");
    const QString fingerprint =
        QStringLiteral("Certificate fingerprint (SHA-256): %1").arg(tls.fingerprint);
    if (tls.mode == TlsMode::Required)
        return QStringLiteral("TLS: required. Clients must encrypt before they log in. ") +
               fingerprint;
    return QStringLiteral(
               "TLS: on. Clients may encrypt; those that do not send names, passwords "
               "and files unencrypted. ") +
           fingerprint;
}

ConnectTexts::Login login(const FtpServer &server)
{
    const UploadAccess &access = *server.access();
    if (access.open())
        return ConnectTexts::Login::Anyone;
    return access.perUserFolders() ? ConnectTexts::Login::PerUser
                                   : ConnectTexts::Login::SharedPassword;
}

ConnectTexts::CertificateCheck certificateCheck(const TlsSetup &tls)
{
#if QT_CONFIG(ssl)
    if (tls.offered())
        return ConnectTexts::certificateCheck(tls.mode, tls.configuration().localCertificate());
#endif
    return {};
}
}  // namespace

ConnectDialog::ConnectDialog(const FtpServer &server, QWidget *parent)
    : QDialog(parent), server_(server), addresses_(ConnectTexts::machineAddresses)
{
    setObjectName(QStringLiteral("howToConnect"));
    setWindowTitle(QStringLiteral("How to connect"));
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Not every platform gives the standard buttons keys.
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    setMinimumWidth(520);
}

quint16 ConnectDialog::port() const
{
    return server_.isListening() ? server_.listeningPort() : server_.port();
}

void ConnectDialog::refresh()
{
    delete content_;
    content_ = new QWidget(this);
    auto *layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    addStateLines(layout);
    const auto reachable = ConnectTexts::reachable(addresses_(), server_.bindAddress());
    if (port() == 0) {
        addText(layout, QStringLiteral("The port is chosen when the server starts: start it, "
                                       "then open this window again."));
    } else if (reachable.isEmpty()) {
        addText(layout, QStringLiteral("This computer has no network address other clients can "
                                       "reach; clients on it can use %1")
                            .arg(ConnectTexts::ftpUrl(QHostAddress::LocalHost, port())));
    } else {
        addAddressRows(layout, reachable);
        auto *codes = new QHBoxLayout;
        addQrCode(codes, ConnectTexts::ftpUrl(reachable.first().address, port()),
                  QStringLiteral("On this network"), "qrCode");
        addInternetRow(layout, codes);
        layout->addLayout(codes);
        addClientLines(layout, reachable.first().address);
    }
    addBrowserLines(layout);
    static_cast<QVBoxLayout *>(this->layout())->insertWidget(0, content_);
    // Grown to the new contents, which depend on the server's state and may be longer now;
    // adjustSize() would stop at two thirds of the screen.
    resize(width(), qMax(height(), heightForWidth(width())));
}

void ConnectDialog::addStateLines(QVBoxLayout *layout)
{
    addText(layout,
            server_.isListening()
                ? QStringLiteral("The server is listening on port %1.").arg(port())
                : QStringLiteral("The server is stopped: clients can connect once it is started."),
            "serverState");
    addText(layout,
            ConnectTexts::serverFacts(server_.isListening(), port(), server_.bindAddress(),
                                      server_.passive().enabled, server_.tls().mode) +
                u'.',
            "serverFacts");
    addText(layout, passiveState(server_.passive()), "passiveState");
    addText(layout, ConnectTexts::passiveClients(server_.passive().enabled), "passiveClients");
    addText(layout, tlsState(server_.tls()), "tlsState");
    addText(layout, ConnectTexts::loginText(login(server_)), "loginState");
}

void ConnectDialog::addAddressRows(QVBoxLayout *layout,
                                   const QList<ConnectTexts::NamedAddress> &reachable)
{
    auto *grid = new QGridLayout;
    for (int i = 0; i < reachable.size(); ++i) {
        const QString url = ConnectTexts::ftpUrl(reachable[i].address, port());
        auto *name = new QLabel(reachable[i].interfaceName);
        name->setObjectName(QStringLiteral("interface%1").arg(i + 1));
        grid->addWidget(name, i, 0);
        auto *field = new QLineEdit(url);
        field->setObjectName(QStringLiteral("address%1").arg(i + 1));
        field->setReadOnly(true);
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(url) + 16);
        grid->addWidget(field, i, 1);
        // A key of its own for each, apart from Close's.
        auto *copy = new QPushButton(reachable.size() == 1 ? QStringLiteral("Co&py")
                                     : i < 9 ? QStringLiteral("Copy &%1").arg(i + 1)
                                             : QStringLiteral("Copy %1").arg(i + 1));
        copy->setObjectName(QStringLiteral("copy%1").arg(i + 1));
        connect(copy, &QPushButton::clicked, this,
                [url] { QGuiApplication::clipboard()->setText(url); });
        grid->addWidget(copy, i, 2);
    }
    layout->addLayout(grid);
}

// A phone's camera opens the drop page from its QR code; with the server's own certificate the
// fingerprint lets the uploader check the warning the browser shows.
void ConnectDialog::addBrowserLines(QVBoxLayout *layout)
{
    const auto *http = server_.findChild<HttpServer *>();
    if (!http)
        return;
    const quint16 port = http->isListening() ? http->port() : 0;
    const auto reachable = ConnectTexts::reachable(addresses_(), http->bindAddress());
    if (port == 0 || reachable.isEmpty()) {
        addText(layout, QStringLiteral("From a browser: once the server is started, at its "
                                       "HTTP port."),
                "browserLine");
        return;
    }
    const bool secure = http->secure();
    const QString url = ConnectTexts::webUrl(reachable.first().address, port, secure);
    addText(layout, QStringLiteral("From any browser or phone: %1").arg(url), "browserLine");
    auto *codes = new QHBoxLayout;
    addQrCode(codes, url, QStringLiteral("The drop page"), "browserQrCode");
    addInternetBrowserLine(layout, codes, *http);
    layout->addLayout(codes);
    if (secure && !server_.tls().fingerprint.isEmpty())
        addText(layout,
                QStringLiteral("The browser warns of the server's own certificate: its SHA-256 "
                               "fingerprint is %1.")
                    .arg(server_.tls().fingerprint),
                "browserFingerprint");
}

void ConnectDialog::addQrCode(QHBoxLayout *row, const QString &url, const QString &caption,
                              const char *name)
{
    const QImage code = qrCode(url, 4);
    if (code.isNull())
        return;
    auto *column = new QVBoxLayout;
    auto *picture = new QLabel;
    picture->setObjectName(QLatin1String(name));
    picture->setPixmap(QPixmap::fromImage(code));
    picture->setToolTip(url);
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto *label = new QLabel(caption);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    row->addLayout(column);
}

// Why clients on the internet cannot reach the server, and how to change that.
QString ConnectDialog::unreachableReason() const
{
    if (!routerPorts_)
        return QStringLiteral("Server > Open to the internet asks the home router to map the "
                              "ports.");
    if (!routerPorts_->problem().isEmpty())
        return routerPorts_->problem();
    if (!server_.isListening())
        return QStringLiteral("The home router has not mapped the ports; it is asked when the "
                              "server starts.");
    return QStringLiteral("The home router has not mapped the ports yet; the status line tells "
                          "each step.");
}

// The public address the router maps, with its QR code beside the local one; or why there is
// none, and how to get one.
void ConnectDialog::addInternetRow(QVBoxLayout *layout, QHBoxLayout *codes)
{
    const quint16 external = routerPorts_ ? routerPorts_->publicPort(port()) : 0;
    if (external == 0) {
        addText(layout, QStringLiteral("From the internet: not reachable. ") + unreachableReason(),
                "internetState");
        return;
    }
    const QString url = ConnectTexts::ftpUrl(routerPorts_->publicAddress(), external);
    addText(layout, QStringLiteral("From the internet: reachable at %1 through the home router.")
                        .arg(url),
            "internetState");
    auto *row = new QHBoxLayout;
    auto *field = new QLineEdit(url);
    field->setObjectName(QStringLiteral("publicAddress"));
    field->setReadOnly(true);
    row->addWidget(field);
    auto *copy = new QPushButton(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copyPublic"));
    connect(copy, &QPushButton::clicked, this,
            [url] { QGuiApplication::clipboard()->setText(url); });
    row->addWidget(copy);
    layout->addLayout(row);
    addQrCode(codes, url, QStringLiteral("From the internet"), "publicQrCode");
}

// The drop page's address on the router, while it maps the HTTP port.
void ConnectDialog::addInternetBrowserLine(QVBoxLayout *layout, QHBoxLayout *codes,
                                           const HttpServer &http)
{
    const quint16 external = routerPorts_ ? routerPorts_->publicPort(http.port()) : 0;
    if (external == 0)
        return;
    const QString url =
        ConnectTexts::webUrl(routerPorts_->publicAddress(), external, http.secure());
    addText(layout, QStringLiteral("From the internet: %1").arg(url), "publicBrowserLine");
    addQrCode(codes, url, QStringLiteral("The drop page from the internet"),
              "publicBrowserQrCode");
}

void ConnectDialog::addClientLines(QVBoxLayout *layout, const QHostAddress &address)
{
    const auto lines = ConnectTexts::clientLines(address, port(), server_.passive().enabled,
                                                 certificateCheck(server_.tls()), login(server_));
    addText(layout, QStringLiteral("To upload photo.jpg:"));
    const QFont typed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    addText(layout, lines.curl, "curlLine")->setFont(typed);
    if (!lines.curlNote.isEmpty())
        addText(layout, lines.curlNote, "curlNote");
    addText(layout, lines.lftp, "lftpLine")->setFont(typed);
    addText(layout, lines.fileZilla, "fileZillaLine");
}
