// SPDX-License-Identifier: Apache-2.0
// What the operator sets on the server, and what each setting is when nothing is said: every
// default value is written here or in PassiveSettings.h, and the options, their help and the
// Settings window read it from here.
#pragma once

#include <QHostAddress>
#include <QString>

// Filled from the options today, and by anything else that configures the server later; the
// server hands a copy to each session it starts.
struct SessionLimits {
    int idleTimeout = 300;     // seconds without a command before the session is closed
    int loginTimeout = 60;     // seconds from the greeting to a successful PASS
    int dataTimeout = 60;      // seconds for a data connection to open, or to move a byte
    qint64 minFreeSpace = -1;  // bytes an upload must leave free; -1: 1 GiB or 5 % of the disk
    qint64 maxFileSize = 0;    // bytes in one uploaded file; 0: no limit
    // bytes a second an upload must average over each span of dataTimeout; 0: no minimum
    qint64 minDataRate = 1024;
    // The server's own, not each session's: how long a partial file may lie untouched before the
    // sweep removes it (seconds; 0: never), and the bytes one address may keep in partial files
    // (-1: 1 GiB or a quarter of the disk; 0: no bound).
    qint64 partialMaxAge = qint64(7) * 24 * 3600;
    qint64 partialMaxPerAddress = -1;
    // Whether listings and MLST show each client the files it stored in this run (known by its
    // address and user name), so that sync tools can tell what they have sent; off: folders only.
    bool listOwnUploads = false;
    // Whether each upload is digested as it arrives: only the upload hook needs the digest at
    // once, and digesting takes a clear upload off the kernel's socket-to-file path.
    bool digestUploads = false;
};

// The program run for each stored upload: its path (empty: none), how many run at once, and the
// seconds each may take before it is stopped.
struct UploadHookSettings {
    static constexpr int MaxWaiting = 1000;  // uploads that wait for a hook, beyond those running
    QString program;
    int jobs = 2;
    int timeout = 300;
    friend bool operator==(const UploadHookSettings &, const UploadHookSettings &) = default;
};

// The listener's and the command log's settings that are plain values.
namespace ServerDefaults {
inline constexpr QHostAddress::SpecialAddress BindAddress = QHostAddress::Any;  // IPv4 and IPv6
inline constexpr quint16 Port = 21;
inline constexpr int MaxClients = 1;     // one at a time: a newcomer takes over
inline constexpr int MaxPerAddress = 0;  // 0: as many as MaxClients
inline constexpr qint64 LogMaxSize = qint64(16) << 20;
}  // namespace ServerDefaults
