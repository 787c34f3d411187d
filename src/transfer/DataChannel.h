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
// no signal. When the client closes the connection after sending, the upload is on disk but not
// yet in place: uploadReceived() asks the owner to commitUpload() it, or to abort() it when the
// client turns out to be gone.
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
    void commitUpload();
    void abort();
    bool isBusy() const { return job_ != Job::None; }

signals:
    void connectFailed();
    void listingFinished(bool complete);
    void uploadOpened();
    void uploadReceived();
    void uploadFinished();
    void uploadFailed(const SystemError &error);

private:
    enum class Job { None, Listing, Upload, Received };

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
