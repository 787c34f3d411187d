// SPDX-License-Identifier: Apache-2.0
// The Transfers window: this run's uploads, the running ones with their progress.
#pragma once

#include "OpenFolder.h"

#include <QDialog>

class QTableView;
class UploadList;

// Made on first use and kept; the list behind it lives for the whole run, so it shows uploads
// that arrived while it was closed. Double-clicking a row opens the file's folder.
class TransfersWindow : public QDialog {
    Q_OBJECT
public:
    TransfersWindow(UploadList &uploads, QWidget *parent);

    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
    QTableView *table() const { return table_; }

private:
    void openRowFolder(const QModelIndex &index);

    UploadList &uploads_;
    QTableView *table_ = nullptr;
    UrlOpener openUrl_;
};
