// The main window's menu bar: File, Server and Info...
#include "MainWindow.h"

#include <QAction>
#include <QMenuBar>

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

    QAction *AbInfo = menuBar()->addAction(QStringLiteral("Info..."));
    AbInfo->setObjectName(QStringLiteral("AbInfo"));
    connect(AbInfo, &QAction::triggered, this, &MainWindow::showAbout);
}
