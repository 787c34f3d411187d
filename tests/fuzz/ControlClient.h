// The fuzzer's control connection to the server: sends command text, reads and checks each reply.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <functional>

// Lifecycle: connectTo() connects and reads the greeting; send() passes command text on, with the
// port of each PORT line pointed at the fuzzer's data listener; the server's goodbye, or a newer
// client after abandon(), ends it. Every reply is checked for its form as it arrives, and a
// server that hangs up without a goodbye breaks a rule.
class ControlClient {
public:
    // The data listener's port, opening the listener again if it was closed.
    using DataPort = std::function<quint16()>;

    explicit ControlClient(DataPort dataPort);
    ~ControlClient();

    void connectTo(const QHostAddress &from, quint16 serverPort);
    void send(QByteArrayView text);
    // Sends what send() held back: the start of a line that may still become a PORT line.
    void flush();
    // This connection was taken over on purpose, so the server may drop it without a word.
    void abandon() { abandoned_ = true; }

    bool isOpen() const;
    qsizetype replyCount() const { return replies_.size(); }
    const QByteArray &reply(qsizetype i) const { return replies_[i]; }
    bool answeredEveryLine() const { return replies_.size() > lineEnds_; }
    // The transfer type in force when the server last opened an upload.
    bool uploadIsAscii() const { return uploadAscii_; }
    // Whether that upload may continue a file already there (after REST or as APPE).
    bool uploadResumes() const { return uploadResumes_; }
    // Whether anything sent or answered may have written below the root: a folder or an upload.
    bool mayHaveWritten() const { return mayHaveWritten_; }

private:
    void write(const QByteArray &bytes);
    void onReadyRead();
    void onDisconnected();
    void take(const QByteArray &line);
    void complete(const QByteArray &reply);

    DataPort dataPort_;
    QTcpSocket socket_;
    QByteArray unread_;
    QByteArray heldBack_;
    QList<QByteArray> replies_;
    QByteArray multiLineCode_;
    qsizetype lineEnds_ = 0;
    bool goodbye_ = false;
    bool abandoned_ = false;
    bool ascii_ = false;
    bool uploadAscii_ = false;
    bool resumePending_ = false;
    bool uploadResumes_ = false;
    QByteArray sentTail_;
    bool mayHaveWritten_ = false;
    char lastSent_ = 0;
};
