// SPDX-License-Identifier: Apache-2.0
// Mnemonics for texts that come from tables, so that a window built from rows keeps one key for
// each of its controls however many rows it gets.
#pragma once

#include <QString>

namespace Mnemonics {

// The key a text's '&' marks, in lower case; null when it has none.
QChar of(const QString &text);
// text with an '&' before the first letter of its own that taken lacks, preferring the first
// letters of its words; the letter joins taken. Where every letter is taken the text stays as it
// is, and the keyboard still reaches its control with Tab.
QString mark(const QString &text, QString &taken);

}  // namespace Mnemonics
