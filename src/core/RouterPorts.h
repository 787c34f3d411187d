// SPDX-License-Identifier: Apache-2.0
// Keeps the home router's port mappings in step with a server: mapped while it listens, removed
// when it stops, the router's public side handed to the server for clients from the internet.
#pragma once

#include "PortMapper.h"

#include <QHostAddress>
#include <QObject>

class FtpServer;

// Made for a server whose options ask for mapped ports, and kept while they do. Each time the
// server starts listening it maps the control port and the passive range; when the server stops,
// or this object goes, the mappings are removed.
class RouterPorts : public QObject {
    Q_OBJECT
public:
    explicit RouterPorts(FtpServer &server, QObject *parent = nullptr);
    ~RouterPorts() override;

    // Another of this machine's ports to open while the server listens (the HTTP port). The one
    // call for it: mapped now if the server listens, and at each later start.
    void addPort(quint16 port, PortMapper::Purpose purpose);

    // The ftp:// address clients on the internet use; empty while there is none.
    QString publicAddress() const;

signals:
    void changed();

private:
    void follow();

    FtpServer &server_;
    PortMapper mapper_;
    QList<QPair<quint16, PortMapper::Purpose>> extraPorts_;
    bool listening_ = false;
};
