// SPDX-License-Identifier: Apache-2.0
// Whether an HTTP request may upload: the one place that decides it.
#pragma once

#include "HttpParser.h"
#include "UploadAccess.h"

#include <QHostAddress>

namespace HttpGate {

enum class Verdict { Allowed, NeedsPassword };

// Asked once for every request that would create, write or delete an upload, before anything is
// touched. The page has no way to give a password yet, so a server that asks for one takes no
// uploads over HTTP rather than letting them past the password.
inline Verdict mayUpload(const HttpRequest &request, const QHostAddress &client,
                         const UploadAccess &access)
{
    Q_UNUSED(request);
    Q_UNUSED(client);
    return access.open() ? Verdict::Allowed : Verdict::NeedsPassword;
}

}  // namespace HttpGate
