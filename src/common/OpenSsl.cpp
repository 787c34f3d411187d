// SPDX-License-Identifier: Apache-2.0
// Opening libcrypto and libssl, and finding the functions this program calls in them.
#include "OpenSsl.h"

#include <QLibrary>
#include <QtGlobal>

namespace {

// Never unloaded: OpenSSL's objects and Qt's TLS plugin outlive any one caller.
QFunctionPointer find(QLibrary &library, const char *name)
{
    if (!library.isLoaded() && !library.load())
        qFatal("OpenSSL 3 cannot be loaded: %s", qPrintable(library.errorString()));
    const QFunctionPointer found = library.resolve(name);
    if (!found)
        qFatal("OpenSSL's %s has no %s", qPrintable(library.fileName()), name);
    return found;
}

}  // namespace

#define KESTRUNE_OPENSSL_FIND(name) \
    functions.name = reinterpret_cast<decltype(functions.name)>(find(library, #name));

const OpenSsl::Crypto &OpenSsl::crypto()
{
    static const Crypto loaded = [] {
        QLibrary library(QStringLiteral("crypto"), 3);
        Crypto functions;
        KESTRUNE_CRYPTO_FUNCTIONS(KESTRUNE_OPENSSL_FIND)
        return functions;
    }();
    return loaded;
}

const OpenSsl::Ssl &OpenSsl::ssl()
{
    static const Ssl loaded = [] {
        QLibrary library(QStringLiteral("ssl"), 3);
        Ssl functions;
        KESTRUNE_SSL_FUNCTIONS(KESTRUNE_OPENSSL_FIND)
        return functions;
    }();
    return loaded;
}
