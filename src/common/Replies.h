// SPDX-License-Identifier: Apache-2.0
// Every reply line the server sends, in one place; each goes out followed by CR LF.
#pragma once

#include "Branding.h"

#include <QByteArray>
#include <QString>

namespace Replies {

inline const QByteArray Goodbye = "221 Goodbye.";
inline const QByteArray TooManyUsers = "421 Too many users, try again later.";
inline const QByteArray TooManyFromAddress =
    "421 Too many connections from your address, try again later.";
inline const QByteArray Timeout = "421 Timeout.";
inline const QByteArray RestOnlyStor =
    "350 This server can accept only data in app directory... USE command STOR";
inline const QByteArray InvalidRest = "554 Requested action not taken: invalid REST parameter.";
inline const QByteArray OnlyInterruptedResumes =
    "550 Only an interrupted upload can be appended to; send the whole file with STOR.";
inline const QByteArray UploadInUse = "450 Another client is uploading this file; try again later.";
inline const QByteArray NoFileSize = "550 Could not get file size.";
inline const QByteArray SetToAscii = "200 Set to ASCII";
inline const QByteArray SetToImage = "200 Set to Image";
inline const QByteArray SetToBytes = "200 Set to Bytes";
inline const QByteArray TypeNotSupported = "504 Type not supported.";
inline const QByteArray SiteOk = "200 Ok...";
inline const QByteArray NoSettings = "200 No settings - only upload...";
inline const QByteArray UnknownCommand = "500 Unknow Command...";
inline const QByteArray LineTooLong = "500 Command line too long.";
inline const QByteArray SyntaxError = "501 Syntax error in parameters or arguments.";
inline const QByteArray NotLoggedIn = "530 Please login with USER and PASS.";
inline const QByteArray UserFirst = "503 Login with USER first.";
inline const QByteArray LoginIncorrect = "530 Login incorrect.";
inline const QByteArray NoUserFolder = "530 Your upload folder cannot be made.";
inline const QByteArray TooManyFailedLogins = "421 Too many failed logins; try again later.";
inline const QByteArray PermissionDenied = "550 Permission denied.";
inline const QByteArray NameNotAllowed = "553 File name not allowed.";
inline const QByteArray InsufficientStorage = "452 Insufficient storage space.";
inline const QByteArray ExceededStorage = "552 Exceeded storage allocation.";
inline const QByteArray IllegalPort = "500 Illegal PORT command.";
inline const QByteArray OpeningListing = "150 Directory...";
inline const QByteArray OpeningUpload = "150 Prepare to upload...";
inline const QByteArray Completed = "226 Completed...";
inline const QByteArray CantOpenData = "425 Can't open data connection.";
inline const QByteArray TransferAborted = "426 Connection closed; transfer aborted.";
inline const QByteArray AbortSuccessful = "226 Abort successful.";
inline const QByteArray NoTransferToAbort = "225 No transfer to abort.";
inline const QByteArray FolderExists = "550 Folder already exists.";
inline const QByteArray IllegalEprt = "500 Illegal EPRT command.";
inline const QByteArray NetworkProtocolNotSupported =
    "522 Network protocol not supported, use (1,2)";
// EPSV opens its port on the control connection's own family.
inline const QByteArray UseIpv4 = "522 Network protocol not supported, use (1)";
inline const QByteArray UseIpv6 = "522 Network protocol not supported, use (2)";
inline const QByteArray PasvNeedsIpv4 = "425 PASV needs an IPv4 connection; use EPSV.";
inline const QByteArray EpsvAll = "200 EPSV ALL ok.";
inline const QByteArray FeaturesBegin = "211-Features:";
inline const QByteArray FeaturesEnd = "211 End";
inline const QByteArray AlwaysUtf8 = "200 Always in UTF8 mode.";
inline const QByteArray OptionNotUnderstood = "501 Option not understood.";
// OPTS MLST: the facts now chosen, "type;size;" (none: nothing after OPTS).
inline QByteArray mlstOptions(const QByteArray &facts)
{
    return facts.isEmpty() ? QByteArray("200 MLST OPTS") : "200 MLST OPTS " + facts;
}
inline const QByteArray NoAllocation = "202 No storage allocation necessary.";
inline const QByteArray NoSuchFolder = "550 No such folder.";
inline const QByteArray CantGoUnderRoot =
    "250 (Can't go under root dir) set to Directory ... \"/\"";

// Replies that carry a value; each reads as its fixed text with the value in its place.
inline QByteArray greeting()
{
    return QByteArray("220 KESTRUNE FTP SERVER - by ") + Branding::Credit + " - " +
           Branding::WebAddress + " - " + Branding::WebAddress2;
}
inline QByteArray userOk()
{
    return QByteArray("331 Welcome digit youre USER - KestruneFTP - ") + Branding::SiteName +
           " - " + Branding::SiteName2;
}
inline QByteArray loggedIn()
{
    return QByteArray("230 KestruneFTP - by ") + Branding::SiteName + " - " + Branding::SiteName2 +
           " - WELCOME...";
}
// Command-line clients switch to binary type only on this exact answer; without it they keep
// ASCII type and add a CR before every LF of a binary file.
inline QByteArray systemType()
{
    return QByteArray("215 UNIX Type: L8 - KestruneFTP - Version: ") + Branding::Version;
}
// The interpreter's general answer to a failure while a command ran: "number, description".
inline QByteArray error(const QString &text)
{
    return "501 Error: " + text.toUtf8();
}
inline QByteArray currentDirectory(const QString &dire)
{
    return "257 \"" + dire.toUtf8() + "\" is current directory.";
}
inline QByteArray directorySet(const QString &dire)
{
    return "250 set to Directory ..." + dire.toUtf8();
}
// MKD: the new folder's path in quotes, a quote within it doubled, as clients read it back.
inline QByteArray directoryCreated(const QString &path)
{
    QByteArray quoted = path.toUtf8();
    quoted.replace('"', "\"\"");
    return "257 \"" + quoted + "\" Directory created...";
}
inline QByteArray portCompleted(const QString &endpoint)
{
    return "200 Port completed... on: " + endpoint.toUtf8();
}
inline QByteArray enteringPassive(quint32 address, quint16 port)
{
    return QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF)
        .arg(port >> 8)
        .arg(port & 0xFF)
        .toUtf8();
}
inline QByteArray enteringExtendedPassive(quint16 port)
{
    return "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)";
}
inline QByteArray fileSize(qint64 bytes)
{
    return "213 " + QByteArray::number(bytes);
}
// MLST of a folder: its three lines, the middle one its facts as MLSD gives them.
inline QByteArray listingBegin(const QByteArray &path)
{
    return "250-Listing " + path;
}
inline QByteArray listingFact(const QByteArray &facts, const QByteArray &path)
{
    return " " + facts + " " + path;
}
inline const QByteArray ListingEnd = "250 End.";

inline QByteArray restartingAt(qint64 offset)
{
    return "350 Restarting at " + QByteArray::number(offset) + ". Send STOR or APPE.";
}
inline const QByteArray AuthTlsOk = "234 AUTH TLS successful.";
inline const QByteArray AuthNotSupported = "504 AUTH type not supported.";
inline const QByteArray AlreadyTls = "503 The connection is already TLS.";
inline const QByteArray AuthFirst = "503 Use AUTH TLS first.";
inline const QByteArray PbszZero = "200 PBSZ=0";
inline const QByteArray ProtPrivate = "200 Protection level set to Private.";
inline const QByteArray ProtClear = "200 Protection level set to Clear.";
inline const QByteArray ProtNotSupported = "536 Protection level not supported.";
inline const QByteArray TlsFirst = "530 Please use AUTH TLS first.";
inline const QByteArray DataMustBeEncrypted = "521 Data connections must be encrypted.";
inline const QByteArray DataTlsFailed = "522 Data connection TLS negotiation failed.";
// The words clients already know from other servers that hold data connections to this.
inline const QByteArray SessionReuseRequired = "522 SSL connection failed: session reuse required";

// The digest of a file the client stored: the one algorithm there is, always selected.
inline const QByteArray HashSelected = "200 SHA-256";
inline const QByteArray UnknownHashAlgorithm =
    "501 Unknown algorithm, current selection not changed";
inline const QByteArray NoSuchFile = "550 No such file.";
inline QByteArray fileHash(qint64 size, const QByteArray &sha256, const QByteArray &path)
{
    return "213 SHA-256 0-" + QByteArray::number(size) + " " + sha256 + " " + path;
}
inline QByteArray fileSha256(const QByteArray &sha256)
{
    return "213 " + sha256;
}

}  // namespace Replies
