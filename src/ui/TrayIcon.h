// The system-tray icon: the server's state, its switch and each finished upload while the window
// is out of sight.
#pragma once

#include "FtpServer.h"

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// Made with the main window and shown where the platform has a tray. Its picture is the status
// icon's, its tooltip the status line; its menu starts and stops the server, brings the window
// back and quits as File > Exit does. Each upload that is stored raises a notice unless the
// operator has turned notices off.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(FtpServer &server, QWidget *window);
    ~TrayIcon() override;

    void setNotifying(bool on) { notifying_ = on; }
    bool isNotifying() const { return notifying_; }
    QSystemTrayIcon *icon() const { return icon_; }

signals:
    // Every notice, also where no tray shows it.
    void noticeRaised(const QString &title, const QString &text);

private:
    void showStatus(const StatusReport &status);
    void showSwitch(FtpServer::SwitchState state);
    void uploadEnded(const UploadRecord &record);
    void bringBack();

    QWidget *window_ = nullptr;
    QMenu *menu_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
    QAction *start_ = nullptr;
    QAction *stop_ = nullptr;
    bool notifying_ = true;
};
