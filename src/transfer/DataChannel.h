// The active-mode data connection `dati`: aimed by PORT, carrying one listing or one upload.
#pragma once

#include "PeerReset.h"
#include "SystemError.h"
#include "UploadFile.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpSocket;

// Lifecycle: aim() names the client's address and port; startListing() or startUpload() connects
// out and runs one job, which ends in exactly one of the signals below; abort() ends a job with
// no signal. An upload is stored only when the client closes the connection after sending.
class DataChannel : public QObject {
    Q_OBJECT
public:
    explicit DataChannel(QObject *parent = nullptr);
    ~DataChannel() override;

    void aim(const QHostAddress &host, quint16 port);
    bool isAimed() const { return port_ != 0; }
    void forget();  // abort() and no longer aimed anywhere

    void startListing(const QList<QByteArray> &lines);
    void startUpload(const QString &target, bool ascii);
    void abort();
    bool isBusy() const { return job_ != Job::None; }

signals:
    void connectFailed();
    void listingFinished(bool complete);
    void uploadOpened();
    void uploadFinished();
    void uploadFailed(const SystemError &error);

private:
    enum class Job { None, Listing, Upload };

    void start(Job job);
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onError();
    void failUpload(const SystemError &error);

    QTcpSocket *dati = nullptr;
    QHostAddress host_;
    quint16 port_ = 0;
    Job job_ = Job::None;
    bool connected_ = false;
    QList<QByteArray> listing_;
    QString target_;
    bool ascii_ = false;
    UploadFile file_;
    PeerReset peerReset_;
};
