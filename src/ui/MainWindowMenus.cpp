// The main window's menu bar: File, Server and Info...
#include "MainWindow.h"

#include "HttpServer.h"
#include "NamedAction.h"

#include <QAction>
#include <QMenuBar>

namespace {
// Remembered between runs under the same name as the command-line option.
const QString PassiveKey = QStringLiteral("passive");
const QString HttpKey = QStringLiteral("http");
// The port the toggle turns HTTP on at.
const QString HttpPort = QStringLiteral("8080");
}  // namespace

void MainWindow::buildMenus()
{
    QMenu *File_1 = menuBar()->addMenu(QStringLiteral("File"));
    File_1->setObjectName(QStringLiteral("File_1"));
    QAction *Exit = File_1->addAction(QStringLiteral("Exit"));
    Exit->setObjectName(QStringLiteral("Exit"));
    connect(Exit, &QAction::triggered, this, &MainWindow::requestEnd);

    QMenu *Serv = menuBar()->addMenu(QStringLiteral("Server"));
    Serv->setObjectName(QStringLiteral("Serv"));
    StartS = Serv->addAction(QStringLiteral("Start"));
    StartS->setObjectName(QStringLiteral("StartS"));
    StopS = Serv->addAction(QStringLiteral("Stop"));
    StopS->setObjectName(QStringLiteral("StopS"));
    connect(StartS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    connect(StopS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    addPassiveItem(Serv);
    addHttpItem(Serv);
    Serv->addSeparator();
    QAction *settings = addNamedAction(Serv, QStringLiteral("Settings..."), "Settings");
    connect(settings, &QAction::triggered, this, &MainWindow::showSettings);
    connect(addNamedAction(Serv, QStringLiteral("How to connect..."), "HowToConnect"),
            &QAction::triggered, this, &MainWindow::showConnectHelp);
    connect(addNamedAction(Serv, QStringLiteral("Transfers..."), "Transfers"), &QAction::triggered,
            this, &MainWindow::showTransfers);

    // Info... is a menu so that it can also lead to the command log; its first item is the About
    // box it always opened, under the same name.
    QMenu *info = menuBar()->addMenu(QStringLiteral("Info..."));
    info->setObjectName(QStringLiteral("InfoMenu"));
    connect(addNamedAction(info, QStringLiteral("About..."), "AbInfo"), &QAction::triggered, this,
            &MainWindow::showAbout);
    connect(addNamedAction(info, QStringLiteral("Command log"), "CommandLog"), &QAction::triggered,
            this, &MainWindow::openLogFolder);
}

// On when the operator left it on last time, or for this run when --passive asks for it: the
// stored choice has come in as --passive already, and goes back out through LiveOptions.
void MainWindow::addPassiveItem(QMenu *Serv)
{
    Serv->addSeparator();
    AllowPassive = addNamedAction(Serv, QStringLiteral("Allow passive mode"), "AllowPassive");
    AllowPassive->setCheckable(true);
    AllowPassive->setChecked(server_.passive().enabled);
    connect(AllowPassive, &QAction::toggled, this, [this](bool on) {
        server_.setPassiveEnabled(on);
        keepOption(PassiveKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    });
}

// On while --http is in force; turning it on takes port 8080, which Settings can change.
void MainWindow::addHttpItem(QMenu *Serv)
{
    ServeHttp = addNamedAction(Serv, QStringLiteral("Serve uploads over HTTP"), "ServeHttp");
    ServeHttp->setCheckable(true);
    ServeHttp->setChecked(server_.findChild<HttpServer *>() != nullptr);
    connect(ServeHttp, &QAction::toggled, this,
            [this](bool on) { keepOption(HttpKey, on ? HttpPort : QString()); });
}
