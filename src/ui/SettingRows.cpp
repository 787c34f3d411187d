// SPDX-License-Identifier: Apache-2.0
// The Settings window's table of options.
#include "SettingRows.h"

#include "Options.h"

#include <QMap>

const QList<SettingRow> &settingRows()
{
    static const QList<SettingRow> rows = {
        {"Uploads", "root", SettingKind::Folder, "Upload folder", nullptr},
        {"Uploads", "stop-on-disconnect", SettingKind::Flag,
         "Stop server when a client disconnects", nullptr},
        {"Uploads", "list-own-uploads", SettingKind::Flag,
         "Show each client the files it uploaded (for sync tools)", nullptr},
        {"Listening", "port", SettingKind::Number, "Port", nullptr},
        {"Listening", "bind", SettingKind::Text, "Address", nullptr},
        {"Passive mode", "passive", SettingKind::Flag,
         "Allow passive mode: the client opens the data connections", nullptr},
        {"Passive mode", "map-ports", SettingKind::Flag,
         "Open to the internet: map the ports on the home router", nullptr},
        {"Passive mode", "passive-address", SettingKind::Text, "Address PASV names", nullptr},
        {"Passive mode", "passive-ports", SettingKind::Text, "Passive ports", "or MIN-MAX"},
        {"TLS", "tls", SettingKind::Choice, "TLS for clients", nullptr},
        {"TLS", "tls-cert", SettingKind::File, "Certificate (PEM)", nullptr},
        {"TLS", "tls-key", SettingKind::File, "Key (PEM)", nullptr},
        {"TLS", "tls-require-reuse", SettingKind::Choice,
         "Data connections resume the TLS session", nullptr},
        {"Browser uploads", "http", SettingKind::Number, "HTTP port", "empty: off"},
        {"Browser uploads", "http-bind", SettingKind::Text, "HTTP address", "as the FTP address"},
        {"Clients", "password-file", SettingKind::File, "Password file",
         "lines made with kestruneftp --hash-password"},
        {"Clients", "max-clients", SettingKind::Number, "Clients at once", nullptr},
        {"Clients", "max-per-address", SettingKind::Number, "Clients from one address", nullptr},
        {"Limits", "idle-timeout", SettingKind::Number, "Idle timeout, seconds", nullptr},
        {"Limits", "login-timeout", SettingKind::Number, "Login timeout, seconds", nullptr},
        {"Limits", "data-timeout", SettingKind::Number, "Data timeout, seconds", nullptr},
        {"Limits", "min-data-rate", SettingKind::Text, "Slowest upload, bytes a second",
         "0 for none"},
        {"Limits", "min-free-space", SettingKind::Text, "Keep free on the disk", nullptr},
        {"Limits", "max-file-size", SettingKind::Text, "Largest file", "or 512M, 4G"},
        {"Limits", "partial-max-age", SettingKind::Number, "Remove cut uploads after, seconds",
         "0 never"},
        {"Limits", "partial-max-per-address", SettingKind::Text, "Cut uploads kept per address",
         "0 no limit"},
        {"Command log", "log", SettingKind::File, "Command log file", nullptr},
        {"Command log", "log-max-size", SettingKind::Text, "New log past", nullptr},
        {"Transfer log", "xferlog", SettingKind::File, "Transfer log file (xferlog format)",
         nullptr},
        {"After each upload", "on-upload", SettingKind::File,
         "Program to run (the file's path is its argument)", nullptr},
        {"After each upload", "on-upload-jobs", SettingKind::Number, "Programs at once", nullptr},
        {"After each upload", "on-upload-timeout", SettingKind::Number, "Time limit, seconds",
         nullptr},
    };
    return rows;
}

QString SettingRow::emptyText() const
{
    const QString meaning = Options::defaultText(QLatin1String(name));
    if (!hint)
        return meaning;
    return meaning + QStringLiteral("; ") + QLatin1String(hint);
}

QString settingPage(const QString &section)
{
    static const QMap<QString, QString> shared = {
        {QStringLiteral("Uploads"), QStringLiteral("Server")},
        {QStringLiteral("Listening"), QStringLiteral("Server")},
        {QStringLiteral("Passive mode"), QStringLiteral("Server")},
        {QStringLiteral("Command log"), QStringLiteral("Logs")},
        {QStringLiteral("Transfer log"), QStringLiteral("Logs")},
    };
    return shared.value(section, section);
}
