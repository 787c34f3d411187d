// The operator's window `ftpkes1`: shows what the server reports, passes on what the operator does.
#pragma once

#include "FtpServer.h"

#include <QMainWindow>
#include <array>
#include <functional>

class AboutBox;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class StatusLine;

// Built once and shown for the program's life. It holds no server state of its own: caption,
// state bar and menu items are repainted from each switchChanged(), the status line and icon from
// each statusReported(), and every click goes straight to the server. Closing it shuts the
// server down (listener, connections, open files). The server must outlive the window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Gets a folder from the operator: parent and title in, the path or the empty text out.
    using FolderPicker = std::function<QString(QWidget *parent, const QString &title)>;

    explicit MainWindow(FtpServer &server, QWidget *parent = nullptr);

    // Tests put their own picker in place of the system's dialog.
    void setFolderPicker(FolderPicker picker) { pickFolder_ = std::move(picker); }
    AboutBox *aboutBox() const { return about1; }

    void ReportStatus(const StatusReport &status);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPictures(QWidget *client);
    void buildStatusPanel(QWidget *client);
    void buildFolderRow(QWidget *client);
    void buildSwitch(QWidget *client);
    void buildMenus();
    void addPassiveItem(QMenu *Serv);
    void showSwitch(FtpServer::SwitchState state);
    void browseForRoot();
    void showAbout();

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
    AboutBox *about1 = nullptr;  // made on first use
};
