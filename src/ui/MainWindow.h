// SPDX-License-Identifier: Apache-2.0
// The operator's window `ftpkes1`: shows what the server reports, passes on what the operator does.
#pragma once

#include "FolderBrowse.h"
#include "FtpServer.h"
#include "OpenFolder.h"

#include <QMainWindow>
#include <array>
#include <functional>

class AboutBox;
class ConnectDialog;
class LiveOptions;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class RouterPorts;
class SettingsDialog;
class StatusLine;
class TransfersWindow;
class TrayIcon;
class UploadList;

// Built once and shown for the program's life. It holds no server state of its own: caption,
// state bar and menu items are repainted from each switchChanged(), the status line and icon from
// each statusReported(), and every click goes straight to the server. Closing it, Exit and the
// tray's Quit end the program: at once while no upload runs; otherwise the operator chooses to
// end the uploads, to let them finish (the window goes, no new client is taken, and the program
// ends with the last upload), to keep the program in the tray, or not to end. When the operator
// chose the tray, closing only hides the window from then on. The server must outlive the
// window.
// Around it, through its menus and the tray: the Settings, How to connect and Transfers windows,
// each made on first use. The operator's choices, here or in Settings, go through LiveOptions,
// which applies them and keeps them for the next start.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using FolderPicker = ::FolderPicker;

    MainWindow(FtpServer &server, LiveOptions &options, QWidget *parent = nullptr);

    // Tests put their own picker in place of the system's dialog, and their own opener of folders.
    void setFolderPicker(FolderPicker picker) { pickFolder_ = std::move(picker); }
    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
    AboutBox *aboutBox() const { return about1; }
    UploadList *uploads() const { return uploads_; }
    TrayIcon *tray() const { return tray_; }

    void ReportStatus(const StatusReport &status);
    // Ends the program at once, as a stop request from the system does: listener, connections
    // and open files closed, unfinished uploads dropped.
    void endProgram();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPictures(QWidget *client);
    void buildStatusPanel(QWidget *client);
    void buildFolderRow(QWidget *client);
    void buildSwitch(QWidget *client);
    void buildMenus();
    void addMenuKeys();
    void addPassiveItem(QMenu *Serv);
    void addHttpItem(QMenu *Serv);
    void addInternetItem(QMenu *Serv);
    void followMapPorts();
    void buildTools();
    void showSwitch(FtpServer::SwitchState state);
    void browseForRoot();
    void showAbout();
    void showOptions();
    void keepOption(const QString &name, const QString &value);
    void showSettings();
    void showConnectHelp();
    void showTransfers();
    void openLogFolder();
    void requestEnd();
    void finishUploadsThenEnd();
    void keepInTray();

    FtpServer &server_;
    FolderPicker pickFolder_;
    std::array<QLabel *, 6> pictures_ = {};
    QLabel *infoi = nullptr;
    StatusLine *info = nullptr;
    QCheckBox *Check1 = nullptr;
    QLineEdit *Text2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QFrame *text1 = nullptr;
    QAction *StartS = nullptr;
    QAction *StopS = nullptr;
    QAction *AllowPassive = nullptr;
    QAction *ServeHttp = nullptr;
    QAction *OpenToInternet = nullptr;
    RouterPorts *routerPorts_ = nullptr;  // while the options ask for mapped ports
    AboutBox *about1 = nullptr;  // made on first use
    LiveOptions &options_;
    UrlOpener openUrl_;
    UploadList *uploads_ = nullptr;
    TrayIcon *tray_ = nullptr;
    SettingsDialog *settings_ = nullptr;  // these three made on first use
    ConnectDialog *connect_ = nullptr;
    TransfersWindow *transfers_ = nullptr;
    bool finishing_ = false;  // the uploads are let finish, and then the program ends
    bool ending_ = false;
};
