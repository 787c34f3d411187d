// SPDX-License-Identifier: Apache-2.0
// How a bad option value is described.
#include "OptionComplaint.h"

OptionComplaint OptionComplaint::refusal(const QString &option, const QString &wanted,
                                         const QString &value)
{
    return {option, QStringLiteral("--%1 wants %2, not \"%3\"").arg(option, wanted, value),
            QStringLiteral("Needs %1.").arg(wanted)};
}

OptionComplaint OptionComplaint::problem(const QString &option, const QString &text,
                                         const QString &problem)
{
    QString plain = problem;
    if (!plain.isEmpty())
        plain[0] = plain[0].toUpper();
    return {option, text, plain + u'.'};
}
