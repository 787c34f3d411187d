// SPDX-License-Identifier: Apache-2.0
// One HTTP response as the server writes it: status, headers and a small body.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <utility>

struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool close = false;  // the connection ends after it

    HttpResponse &with(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
    // A refusal: its one sentence, in the window's words, as plain text the page shows.
    static HttpResponse refusal(int status, const QByteArray &sentence);
    // The status line, the headers with Content-Length, and the body unless the request was HEAD.
    QByteArray serialized(bool headOnly) const;
    static QByteArray reason(int status);
    // "Sun, 13 Dec 2026 18:00:00 GMT"
    static QByteArray date(const QDateTime &when);
};
