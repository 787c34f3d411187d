// SPDX-License-Identifier: Apache-2.0
// The drop page and its assets, from the program's resources, with the headers that guard them.
#pragma once

#include "HttpResponse.h"

#include <QString>
#include <optional>

namespace HttpPage {

// The page itself, for any folder: it reads its folder from its own address.
HttpResponse page();
// A file under "/-/": nothing for a name that is not one of the page's files.
std::optional<HttpResponse> asset(QStringView name);
// The page's short text for a folder that is not there.
HttpResponse noSuchFolder();

}  // namespace HttpPage
