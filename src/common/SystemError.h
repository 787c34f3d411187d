// SPDX-License-Identifier: Apache-2.0
// A failure of the surroundings as the operator and the client see it: a number and a text.
#pragma once

#include <QString>
#include <system_error>

struct SystemError {
    // The one number fixed by the protocol rather than the platform: a path that does not exist.
    static constexpr int PathNotFound = 76;

    int number = 0;
    QString description;

    bool isPathNotFound() const { return number == PathNotFound; }
    // The disk or the user's quota is full.
    bool isNoSpace() const;
    // "number, description", as replies and status lines show it.
    QString text() const { return QString::number(number) + QStringLiteral(", ") + description; }

    static SystemError pathNotFound();
    static SystemError fromErrorCode(const std::error_code &code);
    // Reads errno; call it straight after the failing call.
    static SystemError fromErrno(int fallback);
    static SystemError fromErrc(std::errc code);
};
