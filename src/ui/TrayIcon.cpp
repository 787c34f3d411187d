// SPDX-License-Identifier: Apache-2.0
// The tray icon's picture, menu and notices.
#include "TrayIcon.h"

#include "ConnectTexts.h"
#include "NamedAction.h"
#include "Pictures.h"
#include "UploadTexts.h"
#include "VisibleText.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TrayIcon::TrayIcon(FtpServer &server, QWidget *window)
    : QObject(window),
      server_(server),
      window_(window),
      menu_(new QMenu),
      icon_(new QSystemTrayIcon(this))
{
    setObjectName(QStringLiteral("tray"));
    start_ = addNamedAction(menu_, QStringLiteral("&Start server"), "trayStart");
    stop_ = addNamedAction(menu_, QStringLiteral("S&top server"), "trayStop");
    connect(start_, &QAction::triggered, &server, &FtpServer::ServerSwitch);
    connect(stop_, &QAction::triggered, &server, &FtpServer::ServerSwitch);
    menu_->addSeparator();
    connect(addNamedAction(menu_, QStringLiteral("Show &window"), "trayShow"), &QAction::triggered,
            this, &TrayIcon::bringBack);
    connect(addNamedAction(menu_, QStringLiteral("&Quit"), "trayQuit"), &QAction::triggered, this,
            &TrayIcon::quitRequested);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    bringBack();
            });

    connect(&server, &FtpServer::statusReported, this, &TrayIcon::refresh);
    connect(&server, &FtpServer::switchChanged, this, &TrayIcon::showSwitch);
    connect(&server, &FtpServer::uploadEnded, this, &TrayIcon::uploadEnded);
    showSwitch(server.switchState());
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
}

bool TrayIcon::isShown() const
{
    return icon_->isVisible();
}

TrayIcon::~TrayIcon()
{
    delete menu_;  // a context menu has no parent to take it
}

void TrayIcon::refresh()
{
    const bool listening = server_.isListening();
    icon_->setIcon(QIcon(switchPicture(listening, qApp->devicePixelRatio())));
    const quint16 port = listening ? server_.listeningPort() : server_.port();
    const QString facts = ConnectTexts::serverFacts(listening, port, server_.bindAddress(),
                                                    server_.passive().enabled, server_.tls().mode);
    // Status texts carry names chosen by clients; tooltips take what looks like markup for markup.
    icon_->setToolTip("<p style='white-space:pre-wrap'>" +
                      VisibleText::escaped(server_.lastStatus().text).toHtmlEscaped() + "<br>" +
                      facts.toHtmlEscaped() + "</p>");
}

void TrayIcon::showSwitch(FtpServer::SwitchState state)
{
    const bool listening = state != FtpServer::SwitchState::Stopped;
    start_->setEnabled(!listening);
    stop_->setEnabled(listening);
    refresh();
}

void TrayIcon::uploadEnded(const UploadRecord &record)
{
    if (!notifying_ || (record.result != UploadRecord::Result::Stored &&
                        record.result != UploadRecord::Result::Replaced))
        return;
    const QString title = QStringLiteral("Upload received");
    const QString text = UploadTexts::notice(record);
    emit noticeRaised(title, text);
    if (icon_->isVisible())
        icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

void TrayIcon::bringBack()
{
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}
