// SPDX-License-Identifier: Apache-2.0
// What the main window offers around its panel: settings, how to connect, transfers, the tray.
#include "MainWindow.h"

#include "HttpServer.h"

#include "ConnectDialog.h"
#include "LiveOptions.h"
#include "SettingsDialog.h"
#include "TransfersWindow.h"
#include "TrayIcon.h"
#include "UploadList.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

namespace {
void bringUp(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
}  // namespace

void MainWindow::buildTools()
{
    uploads_ = new UploadList(this);
    uploads_->follow(server_);
    tray_ = new TrayIcon(server_, this);
    connect(tray_, &TrayIcon::quitRequested, this, &MainWindow::requestEnd);
    if (QSettings *settings = options_.settings()) {
        tray_->setNotifying(settings->value(SettingsDialog::noticesKey(), true).toBool());
        tray_->setKeepingWindow(settings->value(SettingsDialog::keepInTrayKey(), false).toBool());
    }
    // Counted after the list has taken the ended upload in.
    connect(&server_, &FtpServer::uploadEnded, this, [this] {
        if (finishing_ && uploads_->runningCount() == 0)
            QMetaObject::invokeMethod(this, &MainWindow::endProgram, Qt::QueuedConnection);
    });
}

// Ending the program cuts running uploads off, and their clients lose what they have not sent:
// the operator is asked first.
void MainWindow::requestEnd()
{
    const int running = uploads_->runningCount();
    if (running == 0 || finishing_) {
        endProgram();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Uploads running"),
                    running == 1 ? QStringLiteral("An upload is still running.")
                                 : QStringLiteral("%1 uploads are still running.").arg(running),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("endQuestion"));
    box.setInformativeText(QStringLiteral(
        "Finish the uploads first: the window closes now, no new client is taken, and the program "
        "ends when the last upload ends.\nQuit now: the uploads end unfinished."));
    const auto add = [&](const QString &text, QMessageBox::ButtonRole role, const char *name) {
        QPushButton *button = box.addButton(text, role);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    QPushButton *finish =
        add(QStringLiteral("&Finish the uploads first"), QMessageBox::AcceptRole, "finishUploads");
    QPushButton *now = add(QStringLiteral("&Quit now"), QMessageBox::DestructiveRole, "quitNow");
    QPushButton *inTray = tray_->isShown() ? add(QStringLiteral("&Keep running in the tray"),
                                                 QMessageBox::ActionRole, "keepInTray")
                                           : nullptr;
    QPushButton *cancel = add(QStringLiteral("&Cancel"), QMessageBox::RejectRole, "cancelEnd");
    box.setDefaultButton(finish);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == finish)
        finishUploadsThenEnd();
    else if (box.clickedButton() == now)
        endProgram();
    else if (inTray && box.clickedButton() == inTray)
        keepInTray();
}

void MainWindow::finishUploadsThenEnd()
{
    finishing_ = true;
    if (server_.isListening())
        server_.ServerSwitch();
    hide();
}

// Remembered, and shown in Settings, where the operator can take it back.
void MainWindow::keepInTray()
{
    tray_->setKeepingWindow(true);
    if (QSettings *settings = options_.settings())
        settings->setValue(SettingsDialog::keepInTrayKey(), true);
    hide();
}

// Shows the folder and the option as the server has them, without taking them for the operator's
// choice.
void MainWindow::showOptions()
{
    Text2->setText(QDir::toNativeSeparators(server_.uploadRoot()));
    const QSignalBlocker quiet(Check1);
    Check1->setChecked(server_.stopOnDisconnect());
    const QSignalBlocker quietToo(AllowPassive);
    AllowPassive->setChecked(server_.passive().enabled);
    const QSignalBlocker quietHttp(ServeHttp);
    ServeHttp->setChecked(server_.findChild<HttpServer *>() != nullptr);
    const QSignalBlocker quietThree(OpenToInternet);
    OpenToInternet->setChecked(options_.current().mapPorts);
    followMapPorts();
    if (tray_)
        tray_->refresh();
}

void MainWindow::keepOption(const QString &name, const QString &value)
{
    if (const auto error = options_.change({{name, value}}, server_))
        qWarning("kestruneftp: %s not kept: %s", qPrintable(name), qPrintable(error->text));
    if (tray_)
        tray_->refresh();
}

void MainWindow::showSettings()
{
    if (!settings_) {
        settings_ = new SettingsDialog(server_, options_, *tray_, this);
        settings_->setFolderPicker(pickFolder_);
        connect(settings_, &SettingsDialog::applied, this, &MainWindow::showOptions);
    }
    settings_->load();
    bringUp(settings_);
}

void MainWindow::showConnectHelp()
{
    if (!connect_) {
        connect_ = new ConnectDialog(server_, this);
        connect_->setRouterPorts(routerPorts_);
    }
    connect_->refresh();
    bringUp(connect_);
}

void MainWindow::showTransfers()
{
    if (!transfers_) {
        transfers_ = new TransfersWindow(*uploads_, this);
        transfers_->setUrlOpener(openUrl_);
    }
    bringUp(transfers_);
}

void MainWindow::openLogFolder()
{
    openFolder(this, QFileInfo(server_.commandLogPath()).absolutePath(), openUrl_);
}
