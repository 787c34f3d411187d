// SPDX-License-Identifier: Apache-2.0
// The system-tray icon: the server's state, its switch and each finished upload while the window
// is out of sight.
#pragma once

#include "FtpServer.h"

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// Made with the main window and shown where the platform has a tray. Its picture is the program's
// icon with the state bar's colour for the switch, on or off, whatever the last status said; its
// tooltip the status line and where and how the server takes clients. Its menu starts and stops
// the server, brings the window back and quits as File > Exit does. Each upload that is stored
// raises a notice unless the operator has turned notices off.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(FtpServer &server, QWidget *window);
    ~TrayIcon() override;

    void setNotifying(bool on) { notifying_ = on; }
    bool isNotifying() const { return notifying_; }
    // Whether closing the window leaves the program running in the tray.
    void setKeepingWindow(bool on) { keepingWindow_ = on; }
    bool isKeepingWindow() const { return keepingWindow_; }
    // Whether the platform shows the icon: without it a hidden window could not come back.
    bool isShown() const;
    QSystemTrayIcon *icon() const { return icon_; }
    // After a change of the server's settings, which raise no signal of their own.
    void refresh();

signals:
    // Every notice, also where no tray shows it.
    void noticeRaised(const QString &title, const QString &text);
    // Quit in its menu: the window decides how the program ends.
    void quitRequested();

private:
    void showSwitch(FtpServer::SwitchState state);
    void uploadEnded(const UploadRecord &record);
    void bringBack();

    FtpServer &server_;
    QWidget *window_ = nullptr;
    QMenu *menu_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
    QAction *start_ = nullptr;
    QAction *stop_ = nullptr;
    bool notifying_ = true;
    bool keepingWindow_ = false;
};
