// SPDX-License-Identifier: Apache-2.0
// Whether the server offers TLS on its connections, and whether it insists on it.
#pragma once

enum class TlsMode {
    Off,       // AUTH is an unknown command
    On,        // AUTH TLS offered; clear sessions still served
    Required,  // no login and no data connection without TLS
};
