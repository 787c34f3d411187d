// SPDX-License-Identifier: Apache-2.0
// A stand-in for the server around the interpreter: records what it was asked to do.
#pragma once

#include "SessionEffects.h"

#include <QStringList>
#include <utility>

struct FakeEffects : SessionEffects {
    QList<QByteArray> replies;
    QList<StatusReport> statuses;
    QList<StatusReport> notes;  // status lines the command log keeps too
    QStringList data;  // "aim 127.0.0.1:1025", "listen 40000", "list /path", "names /path",
                       // "upload /path ascii=0 from=10"
    bool aimed = false;
    bool running = false;  // a listing or upload started and not yet reported ended
    bool ended = false;
    qsizetype repliesBeforeTls = -1;  // replies sent when TLS was started; -1: never
    bool dataProtected = false;
    QHostAddress peer{QHostAddress::LocalHost};
    bool passive = false;
    QHostAddress announced{QHostAddress::LocalHost};
    std::optional<quint16> freePort = 40000;  // what listenPassive() gets
    bool passwords = false;  // a password file is in force
    QStringList logins;      // "check bob secret clear=1": the logins handed over for checking
    QStringList digested;                     // files digestFile() was asked to read

    void sendReply(const QByteArray &line) override { replies.append(line); }
    void reportStatus(const StatusReport &status) override { statuses.append(status); }
    void reportNote(const StatusReport &status) override { notes.append(status); }
    QDateTime now() const override { return QDateTime(QDate(2006, 7, 20), QTime(15, 55)); }
    QHostAddress peerAddress() const override { return peer; }
    void aimData(const QHostAddress &host, quint16 port) override
    {
        aimed = true;
        data.append(QStringLiteral("aim %1:%2").arg(host.toString()).arg(port));
    }
    bool dataAimed() const override { return aimed; }
    bool passiveAllowed() const override { return passive; }
    QHostAddress passiveAddress() const override { return announced; }
    std::optional<quint16> listenPassive() override
    {
        aimed = freePort.has_value();
        data.append(QStringLiteral("listen %1").arg(freePort.value_or(0)));
        return freePort;
    }
    void startListing(const QString &folder, const QDateTime &, ListingStyle style,
                      const QList<ListedFile> &files) override
    {
        const char *kind = style == ListingStyle::NamesOnly ? "names"
                           : style == ListingStyle::Machine ? "facts"
                                                            : "list";
        data.append(QStringLiteral("%1 %2").arg(kind, folder));
        for (const ListedFile &file : files)
            data.append(QStringLiteral("file %1").arg(QString::fromUtf8(file.name)));
        running = true;
    }
    void startUpload(const UploadTarget &target, bool ascii, qint64 offset) override
    {
        data.append(QStringLiteral("upload %1 ascii=%2").arg(target.hostPath()).arg(ascii) +
                    (offset > 0 ? QStringLiteral(" from=%1").arg(offset) : QString()));
        running = true;
    }
    void digestFile(const QString &file) override { digested.append(file); }
    bool abortTransfer() override { return std::exchange(running, false); }
    bool passwordRequired() const override { return passwords; }
    void checkLogin(const QString &user, const QByteArray &password, bool clear) override
    {
        logins.append(QStringLiteral("check %1 %2 clear=%3")
                          .arg(user, QString::fromUtf8(password))
                          .arg(int(clear)));
    }
    void endSession() override { ended = true; }
    void startTls() override { repliesBeforeTls = replies.size(); }
    void protectData(bool on) override { dataProtected = on; }
};
