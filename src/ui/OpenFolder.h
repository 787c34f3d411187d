// SPDX-License-Identifier: Apache-2.0
// Showing a folder in the system's file manager.
#pragma once

#include <QString>
#include <functional>

class QUrl;
class QWidget;

// Hands a URL to the system; false when nothing could open it. Tests put their own in its place.
using UrlOpener = std::function<bool(const QUrl &url)>;
UrlOpener systemUrlOpener();

// Opens folder with open; when nothing could, says so in a message box over parent.
void openFolder(QWidget *parent, const QString &folder, const UrlOpener &open);
