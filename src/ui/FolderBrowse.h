// SPDX-License-Identifier: Apache-2.0
// The system's folder picker.
#pragma once

#include <QString>
#include <functional>

class QWidget;

// Gets a folder from the operator: parent and title in, the path or the empty text out.
using FolderPicker = std::function<QString(QWidget *parent, const QString &title)>;

// Asks the operator for a folder, starting at the desktop; the empty text when cancelled.
QString BrowseForFolder(QWidget *parent, const QString &title);
