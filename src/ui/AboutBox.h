// SPDX-License-Identifier: Apache-2.0
// The About box `about1`: name, version and the maker's links.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QUrl;

// Created on the first Info... click and kept; it never blocks the main window. A link that
// cannot be opened is reported in a message box rather than ignored.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    // Hands a link to the system; false when nothing could open it.
    using UrlOpener = std::function<bool(const QUrl &url)>;

    explicit AboutBox(QWidget *parent = nullptr);

    // Tests put their own opener in place of the system's.
    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
    // The SHA-256 fingerprint of the server's TLS certificate, for the operator to pass on to
    // uploaders; empty when the server offers no TLS.
    void setFingerprint(const QString &fingerprint);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void addBands();
    void addTexts();
    void addLinks();
    void openLink(const QUrl &url);

    UrlOpener openUrl_;
    QLabel *fingerprint_ = nullptr;
    bool placed_ = false;
};
