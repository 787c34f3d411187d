// The main window's menu bar: File, Server and Info...
#include "MainWindow.h"

#include <QAction>
#include <QMenuBar>
#include <QSettings>

namespace {
// Remembered between runs under the same name as the command-line option.
const QString PassiveKey = QStringLiteral("passive");
}  // namespace

void MainWindow::buildMenus()
{
    QMenu *File_1 = menuBar()->addMenu(QStringLiteral("File"));
    File_1->setObjectName(QStringLiteral("File_1"));
    QAction *Exit = File_1->addAction(QStringLiteral("Exit"));
    Exit->setObjectName(QStringLiteral("Exit"));
    connect(Exit, &QAction::triggered, this, &MainWindow::close);

    QMenu *Serv = menuBar()->addMenu(QStringLiteral("Server"));
    Serv->setObjectName(QStringLiteral("Serv"));
    StartS = Serv->addAction(QStringLiteral("Start"));
    StartS->setObjectName(QStringLiteral("StartS"));
    StopS = Serv->addAction(QStringLiteral("Stop"));
    StopS->setObjectName(QStringLiteral("StopS"));
    connect(StartS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    connect(StopS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    addPassiveItem(Serv);

    QAction *AbInfo = menuBar()->addAction(QStringLiteral("Info..."));
    AbInfo->setObjectName(QStringLiteral("AbInfo"));
    connect(AbInfo, &QAction::triggered, this, &MainWindow::showAbout);
}

// On when the operator left it on last time, or for this run when --passive asks for it.
void MainWindow::addPassiveItem(QMenu *Serv)
{
    Serv->addSeparator();
    QAction *AllowPassive = Serv->addAction(QStringLiteral("Allow passive mode"));
    AllowPassive->setObjectName(QStringLiteral("AllowPassive"));
    AllowPassive->setCheckable(true);
    if (QSettings().value(PassiveKey, false).toBool())
        server_.setPassiveEnabled(true);
    AllowPassive->setChecked(server_.passive().enabled);
    connect(AllowPassive, &QAction::toggled, this, [this](bool on) {
        server_.setPassiveEnabled(on);
        QSettings().setValue(PassiveKey, on);
    });
}
