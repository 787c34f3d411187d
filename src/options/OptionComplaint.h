// SPDX-License-Identifier: Apache-2.0
// A value the options cannot take, said both the command line's way and the window's.
#pragma once

#include <QString>

// The command line names the option, since its reader has only the line; a window shows the
// plain words beside the option's own field.
struct OptionComplaint {
    QString option;  // the option's long name; empty for a line the parser cannot split
    QString text;    // the command line's one line: "--port wants a number from 0 to 65535, ..."
    QString plain;   // the window's: "Needs a number from 0 to 65535."

    // A value not of the form the option wants, such as "a whole number of at least 1".
    static OptionComplaint refusal(const QString &option, const QString &wanted,
                                   const QString &value);
    // Something else wrong with a value: what is wrong, as a clause of a sentence.
    static OptionComplaint problem(const QString &option, const QString &text,
                                   const QString &problem);
};
