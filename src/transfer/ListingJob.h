// SPDX-License-Identifier: Apache-2.0
// One listing sent over the data connection, a piece at a time.
#pragma once

#include "DataEvents.h"
#include "Listing.h"

#include <QObject>
#include <optional>

class QTcpSocket;

// Lifecycle: made once LIST or NLST is answered; readFolder() reads the folder while the
// connection is on its way; start() once the connection is made (and encrypted); send() whenever
// the client has taken more. Once every line is out the job closes the connection, and ends with
// listingFinished() when it is closed; cancel() ends it with no event. Lives on the event loop's
// thread.
class ListingJob : public QObject {
    Q_OBJECT
public:
    ListingJob(const QString &folder, const QDateTime &when, ListingStyle style,
               QList<ListedFile> files, DataEvents &events, QObject *parent = nullptr);

    // The facts of an MLSD's lines (Listing::Fact bits); all unless set before readFolder().
    void setFacts(quint8 facts) { facts_ = facts; }
    void readFolder();
    void start(QTcpSocket *socket);
    void send();
    void closed();
    void cancel() { running_ = false; }
    bool isRunning() const { return running_; }

private:
    qint64 unsentBytes() const;
    void end(bool complete);

    DataEvents &events_;
    QString folder_;
    QDateTime when_;
    ListingStyle style_;
    quint8 facts_ = Listing::AllFacts;
    QList<ListedFile> files_;
    std::optional<ListingStream> stream_;
    QTcpSocket *socket_ = nullptr;
    bool allTaken_ = false;
    bool running_ = true;
};
