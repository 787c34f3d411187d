// Whether an HTTP request may upload: the one place that decides it.
#pragma once

#include "HttpParser.h"

#include <QHostAddress>

namespace UploadAccess {

enum class Verdict { Allowed, NeedsPassword, Refused };

// Asked once for every request that would create, write or delete an upload, before anything is
// touched. Today anyone may, as on the FTP side; a password the operator sets is checked here.
inline Verdict mayUpload(const HttpRequest &request, const QHostAddress &client)
{
    Q_UNUSED(request);
    Q_UNUSED(client);
    return Verdict::Allowed;
}

}  // namespace UploadAccess
