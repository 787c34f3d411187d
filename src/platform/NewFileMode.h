// SPDX-License-Identifier: Apache-2.0
// The permissions a newly created file gets on this system.
#pragma once

#include <QFileDevice>

// Read-write for everyone less the process's umask, and never execute: what a program that
// creates a file of its own gives it. An upload that replaces a file gets these too, rather than
// whatever the file it replaces had.
QFileDevice::Permissions newFilePermissions();
