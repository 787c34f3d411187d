// SPDX-License-Identifier: Apache-2.0
// The Settings window: every option the operator may change while the program runs.
#pragma once

#include "FolderBrowse.h"
#include "StoredOptions.h"

#include <QDialog>

class FtpServer;
class LiveOptions;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TrayIcon;
struct SettingRow;

// Made on first use and kept. Each time it opens it shows the options in force. Every field is
// checked as the operator types, by the command line's parser, and what is wrong shows under its
// field; OK stays disabled while any is. OK hands what changed to LiveOptions, which applies it to
// the running server and keeps it for the next start; what only the server can find wrong (a
// certificate it cannot read) also shows under its field, and then nothing changed. Cancel
// changes nothing.
// Each page has a mnemonic for every control, chosen from the free letters as rows are added.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(FtpServer &server, LiveOptions &options, TrayIcon &tray, QWidget *parent);

    void load();
    void setFolderPicker(FolderPicker picker) { pickFolder_ = std::move(picker); }
    // The key under which the window keeps whether finished uploads raise a notice.
    static QString noticesKey() { return QStringLiteral("window/notifications"); }
    // ... and whether closing the window leaves the program running in the tray.
    static QString keepInTrayKey() { return QStringLiteral("window/keep-in-tray"); }

signals:
    void applied();

public slots:
    void accept() override;

private:
    struct Field {
        const SettingRow *row = nullptr;
        QLineEdit *edit = nullptr;   // value rows
        QCheckBox *box = nullptr;    // flag rows
        QComboBox *choice = nullptr; // choice rows
        QLabel *error = nullptr;     // what is wrong with the value; hidden while nothing is
        QString shown;               // what load() put there
    };
    void addPages(QTabWidget *pages, QString taken);
    QWidget *addPage(QTabWidget *pages, const QString &title, QString &taken);
    void addField(QFormLayout *form, const SettingRow &row, QString &taken);
    QWidget *withBrowseButton(QLineEdit *edit, const SettingRow &row);
    void addFingerprint(QFormLayout *form, QString &taken);
    void addWindowPage(QTabWidget *pages, QString &taken);
    QString text(const Field &field) const;
    StoredOptions::Values changes() const;
    void check();
    void mark(const QString &option, const QString &problem);
    void showFingerprint();

    FtpServer &server_;
    LiveOptions &options_;
    TrayIcon &tray_;
    FolderPicker pickFolder_;
    QList<Field> fields_;
    QLineEdit *fingerprint_ = nullptr;
    QCheckBox *notices_ = nullptr;
    QCheckBox *keepInTray_ = nullptr;
    QLabel *error_ = nullptr;  // a problem with no field of its own
    QPushButton *ok_ = nullptr;
};
