// The rows of the Settings window: which options the operator can change there, and how.
#pragma once

#include <QList>

enum class SettingKind { Flag, Number, Text, Folder, File };

struct SettingRow {
    const char *section;  // rows of one section are boxed together, in table order
    const char *name;     // the option's long name, which is also its settings key
    SettingKind kind;
    const char *label;
    const char *empty;  // what an empty field means (flags: nothing)
};

// In the order the window shows them. A new command-line option appears in the window with one
// row here; the parser checks its value.
const QList<SettingRow> &settingRows();
