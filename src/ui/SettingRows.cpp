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
        {"Clients", "max-clients", SettingKind::Number, "Clients at once",
         "1: a new client takes over"},
        {"Clients", "max-per-address", SettingKind::Number, "Clients from one address",
         "as many as clients at once"},
        {"Command log", "log", SettingKind::File, "Command log file",
         "kesftplog.txt beside the program"},
    };
    return rows;
}
