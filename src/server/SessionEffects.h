// SPDX-License-Identifier: Apache-2.0
// What the command interpreter may ask of the world around it: the only way out of a session.
#pragma once

#include "Listing.h"
#include "Outcome.h"
#include "UploadTarget.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <optional>

class SessionEffects {
public:
    virtual ~SessionEffects() = default;

    // SendReply: one line, without its CR LF.
    virtual void sendReply(const QByteArray &line) = 0;
    // ReportStatus: the operator's status line and picture.
    virtual void reportStatus(const StatusReport &status) = 0;
    // A status line the command log keeps too: what the operator must see to help a client.
    virtual void reportNote(const StatusReport &status) = 0;
    virtual QDateTime now() const = 0;

    virtual QHostAddress peerAddress() const = 0;
    virtual void aimData(const QHostAddress &host, quint16 port) = 0;
    virtual bool dataAimed() const = 0;
    // Whether the operator allows PASV and EPSV.
    virtual bool passiveAllowed() const = 0;
    // The IPv4 address PASV names: the operator's choice, else for a client from outside the
    // local networks the router's public address when ports are mapped, else the one the client
    // reached.
    virtual QHostAddress passiveAddress() const = 0;
    // Opens a port for one data connection from the client; nothing when none is free. The port
    // is the one the client must connect to: for a client from outside, the router's port mapped
    // to it.
    virtual std::optional<quint16> listenPassive() = 0;
    // Sends the listing of a host folder; its lines carry the time `when`, and files' lines follow.
    virtual void startListing(const QString &folder, const QDateTime &when, ListingStyle style,
                              const QList<ListedFile> &files) = 0;
    // Goes on from the first offset bytes of what a cut upload left, or of the finished file.
    virtual void startUpload(const UploadTarget &target, bool ascii, qint64 offset) = 0;
    // Reads a stored file's SHA-256 off the event loop; fileDigested() gets it. No command is
    // taken meanwhile.
    virtual void digestFile(const QString &file) = 0;
    // Ends a listing or upload still running, with no signal; true when there was one.
    virtual bool abortTransfer() = 0;

    // Whether PASS must open a line of the operator's password file; without one, any opens.
    virtual bool passwordRequired() const = 0;
    // Checks the password off the event loop and answers through the interpreter's loginGranted
    // or loginRefused, or shuts the client out; no further command is read meanwhile. clear: the
    // password came unencrypted, whether TLS was on offer or turned off.
    virtual void checkLogin(const QString &user, const QByteArray &password, bool clear) = 0;

    // QUIT has been answered: close the control connection.
    virtual void endSession() = 0;

    // AUTH TLS has been answered: drop whatever the client sent behind it, unread, and begin the
    // TLS handshake on the control connection.
    virtual void startTls() = 0;
    // PROT: whether the data connections made from now on are TLS.
    virtual void protectData(bool on) = 0;
};
