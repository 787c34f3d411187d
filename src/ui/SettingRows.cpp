// The Settings window's table of options.
#include "SettingRows.h"

const QList<SettingRow> &settingRows()
{
    static const QList<SettingRow> rows = {
        {"Uploads", "root", SettingKind::Folder, "Upload folder",
         "KestruneFTP in the download folder"},
        {"Uploads", "stop-on-disconnect", SettingKind::Flag, "Stop the server when a client quits",
         ""},
        {"Listening", "port", SettingKind::Number, "Port", "21"},
        {"Listening", "bind", SettingKind::Text, "Address", "every IPv4 and IPv6 address"},
        {"Passive mode", "passive", SettingKind::Flag,
         "Allow passive mode: the client opens the data connections", ""},
        {"Passive mode", "passive-address", SettingKind::Text, "Address PASV names",
         "the address the client reached"},
        {"Passive mode", "passive-ports", SettingKind::Text, "Ports", "any free port; or MIN-MAX"},
        {"Encryption", "tls", SettingKind::Text, "TLS (off, on or required)",
         "on: offered to clients that ask"},
        {"Encryption", "tls-cert", SettingKind::File, "Certificate (PEM)", "one of its own"},
        {"Encryption", "tls-key", SettingKind::File, "Key (PEM)", "one of its own"},
        {"Clients", "max-clients", SettingKind::Number, "Clients at once",
         "1: a new client takes over"},
        {"Clients", "max-per-address", SettingKind::Number, "Clients from one address",
         "as many as clients at once"},
        {"Limits", "idle-timeout", SettingKind::Number, "Idle timeout, seconds", "300"},
        {"Limits", "login-timeout", SettingKind::Number, "Login timeout, seconds", "60"},
        {"Limits", "data-timeout", SettingKind::Number, "Data timeout, seconds", "60"},
        {"Limits", "min-free-space", SettingKind::Text, "Keep free on the disk",
         "1G, or 5 % of a smaller disk"},
        {"Limits", "max-file-size", SettingKind::Text, "Largest file", "no limit; or 512M, 4G"},
        {"Command log", "log", SettingKind::File, "Command log file",
         "kesftplog.txt beside the program"},
        {"Command log", "log-max-size", SettingKind::Text, "New log past", "16M"},
        {"Transfer log", "xferlog", SettingKind::File, "Transfer log file (xferlog format)",
         "none"},
    };
    return rows;
}
