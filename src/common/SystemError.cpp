// SPDX-License-Identifier: Apache-2.0
// Maps the platform's error codes onto the numbers and texts the server reports.
#include "SystemError.h"

#include <cerrno>

bool SystemError::isNoSpace() const
{
#ifdef EDQUOT
    if (number == EDQUOT)
        return true;
#endif
    return number == ENOSPC;
}

SystemError SystemError::pathNotFound()
{
    return {PathNotFound, QStringLiteral("Path not found")};
}

SystemError SystemError::fromErrorCode(const std::error_code &code)
{
    if (code == std::errc::no_such_file_or_directory)
        return pathNotFound();
    return {code.value(), QString::fromStdString(code.message())};
}

SystemError SystemError::fromErrno(int fallback)
{
    const int number = errno != 0 ? errno : fallback;
    return fromErrorCode(std::error_code(number, std::generic_category()));
}

SystemError SystemError::fromErrc(std::errc code)
{
    return fromErrorCode(std::make_error_code(code));
}
