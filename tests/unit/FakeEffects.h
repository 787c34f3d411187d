// A stand-in for the server around the interpreter: records what it was asked to do.
#pragma once

#include "SessionEffects.h"

#include <QStringList>
#include <utility>

struct FakeEffects : SessionEffects {
    QList<QByteArray> replies;
    QList<StatusReport> statuses;
    QStringList data;  // "aim 127.0.0.1:1025", "list 2", "upload /path ascii=0"
    bool aimed = false;
    bool running = false;  // a listing or upload started and not yet reported ended
    bool ended = false;
    bool room = true;
    QHostAddress peer{QHostAddress::LocalHost};

    void sendReply(const QByteArray &line) override { replies.append(line); }
    void reportStatus(const StatusReport &status) override { statuses.append(status); }
    QDateTime now() const override { return QDateTime(QDate(2006, 7, 20), QTime(15, 55)); }
    QHostAddress peerAddress() const override { return peer; }
    void aimData(const QHostAddress &host, quint16 port) override
    {
        aimed = true;
        data.append(QStringLiteral("aim %1:%2").arg(host.toString()).arg(port));
    }
    bool dataAimed() const override { return aimed; }
    void startListing(const QString &folder, const QDateTime &) override
    {
        data.append(QStringLiteral("list %1").arg(folder));
        running = true;
    }
    bool hasRoomFor(const QString &) const override { return room; }
    void startUpload(const QString &target, bool ascii) override
    {
        data.append(QStringLiteral("upload %1 ascii=%2").arg(target).arg(ascii));
        running = true;
    }
    bool abortTransfer() override { return std::exchange(running, false); }
    void endSession() override { ended = true; }
};
