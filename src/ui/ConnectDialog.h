// SPDX-License-Identifier: Apache-2.0
// The How to connect window: the addresses to give people, and how each client uploads here.
#pragma once

#include "ConnectTexts.h"

#include <QDialog>
#include <functional>

class FtpServer;
class HttpServer;
class QHBoxLayout;
class RouterPorts;
class QVBoxLayout;

// Made on first use and kept; its contents are made anew each time it opens, since the port,
// the switch and the machine's addresses may all have changed since.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    using AddressSource = std::function<QList<ConnectTexts::NamedAddress>()>;

    ConnectDialog(const FtpServer &server, QWidget *parent);

    // Tests give a machine of their own.
    void setAddressSource(AddressSource source) { addresses_ = std::move(source); }
    // The home router's mappings while the operator has opened the server to the internet.
    void setRouterPorts(const RouterPorts *ports) { routerPorts_ = ports; }
    void refresh();

private:
    quint16 port() const;
    void addStateLines(QVBoxLayout *layout);
    void addAddressRows(QVBoxLayout *layout, const QList<ConnectTexts::NamedAddress> &reachable);
    void addQrCode(QHBoxLayout *row, const QString &url, const QString &caption,
                   const char *name);
    QString unreachableReason() const;
    void addInternetRow(QVBoxLayout *layout, QHBoxLayout *codes);
    void addInternetBrowserLine(QVBoxLayout *layout, QHBoxLayout *codes, const HttpServer &http);
    void addClientLines(QVBoxLayout *layout, const QHostAddress &address);
    void addBrowserLines(QVBoxLayout *layout);

    const FtpServer &server_;
    AddressSource addresses_;
    const RouterPorts *routerPorts_ = nullptr;
    QWidget *content_ = nullptr;
};
