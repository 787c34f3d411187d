// SPDX-License-Identifier: Apache-2.0
// Reading a secret from standard input without showing it on the terminal.
#pragma once

#include <QByteArray>
#include <optional>

namespace SecretInput {

// One line from standard input, without its line end. On a terminal, prompt goes to standard
// error and what is typed is not echoed. Nothing at the end of input with no line.
std::optional<QByteArray> readLine(const char *prompt);

}  // namespace SecretInput
