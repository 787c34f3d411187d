// SPDX-License-Identifier: Apache-2.0
// Keeps the home router's port mappings in step with a server: mapped while it listens, removed
// when it stops, the router's public side handed to the server for clients from the internet.
#pragma once

#include "PortMapper.h"

#include <QHostAddress>
#include <QObject>

class FtpServer;

// Made for a server whose options ask for mapped ports, and kept while they do. Each time the
// server starts listening it maps the control port, the passive range and the HTTP port of its
// drop page when it serves one; when the server stops, or this object goes, the mappings are
// removed.
class RouterPorts : public QObject {
    Q_OBJECT
public:
    explicit RouterPorts(FtpServer &server, QObject *parent = nullptr);
    ~RouterPorts() override;

    // Stops following the server and removes the mappings on the router's thread, then deletes
    // itself: the caller never waits for the router. Deleting it instead waits.
    void release();

    // The router's public address while clients on the internet reach it; null otherwise.
    QHostAddress publicAddress() const;
    // The external port that leads to this machine's port internal; 0 while there is none.
    quint16 publicPort(quint16 internal) const;
    // The latest line saying what keeps clients on the internet out; empty while nothing does.
    QString problem() const { return problem_; }

signals:
    void changed();

private:
    void follow();
    void followHttp(bool listening);

    FtpServer &server_;
    PortMapper mapper_{this};
    QString problem_;
    quint16 httpPort_ = 0;  // the HTTP port mapped, while one is
    bool listening_ = false;
    bool released_ = false;
};
