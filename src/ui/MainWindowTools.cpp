// What the main window offers around its panel: settings, how to connect, transfers, the tray.
#include "MainWindow.h"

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
    if (options_.settings())
        tray_->setNotifying(
            options_.settings()->value(SettingsDialog::noticesKey(), true).toBool());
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
    if (tray_)
        tray_->refresh();
}

void MainWindow::keepOption(const QString &name, const QString &value)
{
    if (const auto error = options_.change({{name, value}}, server_))
        qWarning("kestruneftp: %s not kept: %s", qPrintable(name), qPrintable(*error));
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
    if (!connect_)
        connect_ = new ConnectDialog(server_, this);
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
