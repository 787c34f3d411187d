// SPDX-License-Identifier: Apache-2.0
// The rows of the Settings window: which options the operator can change there, and how.
#pragma once

#include <QList>
#include <QString>

// Choice: one of the values Options::choices() names.
enum class SettingKind { Flag, Number, Text, Folder, File, Choice };

struct SettingRow {
    const char *section;  // rows of one section are boxed together, in table order, on the
                          // page settingPage() names
    const char *name;     // the option's long name, which is also its settings key
    SettingKind kind;
    const char *label;
    const char *hint;  // how else the field may be filled, after what empty means; or nullptr

    // What an empty field means: the option's default, as its help says it; empty for a flag.
    QString emptyText() const;
};

// In the order the window shows them. A new command-line option appears in the window with one
// row here; the parser checks its value.
const QList<SettingRow> &settingRows();
// The page of the window a section goes on: a few sections share one, and any other section has
// a page of its own, under its own name.
QString settingPage(const QString &section);
