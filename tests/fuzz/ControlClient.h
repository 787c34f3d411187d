// SPDX-License-Identifier: Apache-2.0
// The fuzzer's control connection to the server: sends command text, reads and checks each reply.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <functional>
#include <optional>
#include <utility>

// Lifecycle: connectTo() connects and reads the greeting; send() passes command text on, with the
// port of each PORT line pointed at the fuzzer's data listener; the server's goodbye, or a newer
// client after abandon(), ends it. Every reply is checked for its form as it arrives, and a
// server that hangs up without a goodbye breaks a rule. Once an AUTH line is answered with 234,
// the client does its TLS handshake before it sends anything more, and the rules then hold for
// the decrypted replies.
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
    // The answer to the next AUTH that the server accepts is no handshake but the clear text
    // that follows.
    void skipHandshake() { skipHandshake_ = true; }

    bool isOpen() const;
    qsizetype replyCount() const { return replies_.size(); }
    const QByteArray &reply(qsizetype i) const { return replies_[i]; }
    bool answeredEveryLine() const { return replies_.size() > lineEnds_; }
    // Whether a line still waits for its last reply: each line gets one that does not start with
    // 1, a transfer's when the transfer ends, and the greeting is one more.
    bool awaitsFinalReply() const { return finalReplies_ - 1 < lineEnds_; }
    // Whether the last transfer the server began is an upload rather than a listing.
    bool transferIsUpload() const { return transferIsUpload_; }
    // The transfer type in force when the server last opened an upload.
    bool uploadIsAscii() const { return uploadAscii_; }
    // Whether that upload may continue a file already there (after REST or as APPE).
    bool uploadResumes() const { return uploadResumes_; }
    // Whether anything sent or answered may have written below the root: a folder or an upload.
    bool mayHaveWritten() const { return mayHaveWritten_; }
    // The port of the last 227 or 229 reply, handed out once.
    std::optional<quint16> takePassivePort() { return std::exchange(passivePort_, std::nullopt); }
    std::optional<quint16> passivePort() const { return passivePort_; }
    // Whether the server was last told PROT P inside this connection's TLS.
    bool dataProtected() const { return dataProtected_; }

private:
    void write(QByteArrayView bytes);
    void writeLinePiece(const QByteArray &bytes);
    void secure(qsizetype before);
    void onReadyRead();
    void onDisconnected();
    void take(const QByteArray &line);
    void complete(const QByteArray &reply);

    DataPort dataPort_;
    QSslSocket socket_;
    QByteArray unread_;
    QByteArray heldBack_;
    QList<QByteArray> replies_;
    QByteArray multiLineCode_;
    qsizetype lineEnds_ = 0;
    qsizetype finalReplies_ = 0;
    bool transferIsUpload_ = false;
    bool goodbye_ = false;
    bool abandoned_ = false;
    bool skipHandshake_ = false;
    // Reads no more replies, what comes being TLS, and counts as closed; only the rest of the
    // text that held the AUTH still goes out, as the server's handshake.
    bool deaf_ = false;
    bool ascii_ = false;
    bool uploadAscii_ = false;
    bool resumePending_ = false;
    bool uploadResumes_ = false;
    QByteArray sentTail_;
    bool mayHaveWritten_ = false;
    char lastSent_ = 0;
    // The line being sent, as far as the server would read it.
    QByteArray lineStart_;
    std::optional<quint16> passivePort_;
    bool dataProtected_ = false;
};
