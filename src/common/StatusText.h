// SPDX-License-Identifier: Apache-2.0
// The date-and-time text that ends many status lines.
#pragma once

#include <QDateTime>
#include <QLocale>

inline QString dateTimeText(const QDateTime &when)
{
    return QLocale::system().toString(when, QLocale::ShortFormat);
}
