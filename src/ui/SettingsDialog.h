// The Settings window: every option the operator may change while the program runs.
#pragma once

#include "FolderBrowse.h"
#include "StoredOptions.h"

#include <QDialog>

class FtpServer;
class LiveOptions;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class TrayIcon;
struct SettingRow;

// Made on first use and kept. Each time it opens it shows the options in force; OK hands what
// the operator changed to LiveOptions, which checks, applies and keeps it. A change that does not
// parse leaves the window open with the parser's message and changes nothing.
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
        QLineEdit *edit = nullptr;  // value rows
        QCheckBox *box = nullptr;   // flag rows
        QString shown;              // what load() put there
    };
    void addSections(QVBoxLayout *layout);
    void addField(QFormLayout *form, const SettingRow &row);
    QWidget *withBrowseButton(QLineEdit *edit, const SettingRow &row);
    QString text(const Field &field) const;
    StoredOptions::Values changes() const;

    FtpServer &server_;
    LiveOptions &options_;
    TrayIcon &tray_;
    FolderPicker pickFolder_;
    QList<Field> fields_;
    QCheckBox *notices_ = nullptr;
    QCheckBox *keepInTray_ = nullptr;
    QLabel *error_ = nullptr;
};
