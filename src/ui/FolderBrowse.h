// The system's folder picker.
#pragma once

#include <QString>

class QWidget;

// Asks the operator for a folder, starting at the desktop; the empty text when cancelled.
QString BrowseForFolder(QWidget *parent, const QString &title);
