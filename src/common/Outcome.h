// SPDX-License-Identifier: Apache-2.0
// What handling one command produced: reply lines for the client and a status for the operator.
#pragma once

#include "Replies.h"
#include "StatusPicture.h"
#include "SystemError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct StatusReport {
    QString text;
    StatusPicture picture = StatusPicture::Image6;
    bool operator==(const StatusReport &) const = default;
};

struct Outcome {
    QList<QByteArray> replies;  // each without its CR LF
    std::optional<StatusReport> status;

    static Outcome reply(const QByteArray &line) { return {{line}, std::nullopt}; }
    static Outcome reply(const QByteArray &line, const QString &status, StatusPicture picture)
    {
        return {{line}, StatusReport{status, picture}};
    }
    // The interpreter's general answer to a failure while a command ran.
    static Outcome failure(const SystemError &error)
    {
        return {{Replies::error(error.text())},
                StatusReport{"Error - " + error.text(), StatusPicture::Image5}};
    }
};
