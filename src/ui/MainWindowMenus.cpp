// SPDX-License-Identifier: Apache-2.0
// The main window's menu bar: File, Server and Info...
#include "MainWindow.h"

#include "HttpServer.h"
#include "ConnectDialog.h"
#include "LiveOptions.h"
#include "NamedAction.h"
#include "RouterPorts.h"

#include <QAction>
#include <QMenuBar>
#include <QShortcut>

namespace {
// Remembered between runs under the same name as the command-line option.
const QString PassiveKey = QStringLiteral("passive");
const QString HttpKey = QStringLiteral("http");
// The port the toggle turns HTTP on at.
const QString HttpPort = QStringLiteral("8080");
const QString MapPortsKey = QStringLiteral("map-ports");
}  // namespace

// F10 opens the first menu, as in GTK and KDE programs; Escape then leaves the menu bar selected
// for the arrow keys, as a tap of Alt does.
void MainWindow::addMenuKeys()
{
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName(QStringLiteral("menuKey"));
    connect(f10, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(menuBar()->actions().constFirst()); });
}

void MainWindow::buildMenus()
{
    QMenu *File_1 = menuBar()->addMenu(QStringLiteral("&File"));
    File_1->setObjectName(QStringLiteral("File_1"));
    QAction *Exit = File_1->addAction(QStringLiteral("E&xit"));
    Exit->setObjectName(QStringLiteral("Exit"));
    connect(Exit, &QAction::triggered, this, &MainWindow::requestEnd);

    QMenu *Serv = menuBar()->addMenu(QStringLiteral("&Server"));
    Serv->setObjectName(QStringLiteral("Serv"));
    StartS = Serv->addAction(QStringLiteral("&Start"));
    StartS->setObjectName(QStringLiteral("StartS"));
    StopS = Serv->addAction(QStringLiteral("Sto&p"));
    StopS->setObjectName(QStringLiteral("StopS"));
    connect(StartS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    connect(StopS, &QAction::triggered, &server_, &FtpServer::ServerSwitch);
    addPassiveItem(Serv);
    addHttpItem(Serv);
    addInternetItem(Serv);
    Serv->addSeparator();
    QAction *settings = addNamedAction(Serv, QStringLiteral("Se&ttings..."), "Settings");
    connect(settings, &QAction::triggered, this, &MainWindow::showSettings);
    connect(addNamedAction(Serv, QStringLiteral("&How to connect..."), "HowToConnect"),
            &QAction::triggered, this, &MainWindow::showConnectHelp);
    connect(addNamedAction(Serv, QStringLiteral("T&ransfers..."), "Transfers"), &QAction::triggered,
            this, &MainWindow::showTransfers);

    // Info... is a menu so that it can also lead to the command log; its first item is the About
    // box it always opened, under the same name.
    QMenu *info = menuBar()->addMenu(QStringLiteral("&Info..."));
    info->setObjectName(QStringLiteral("InfoMenu"));
    connect(addNamedAction(info, QStringLiteral("&About..."), "AbInfo"), &QAction::triggered, this,
            &MainWindow::showAbout);
    connect(addNamedAction(info, QStringLiteral("&Command log"), "CommandLog"), &QAction::triggered,
            this, &MainWindow::openLogFolder);
    addMenuKeys();
}

// On when the operator left it on last time, or for this run when --passive asks for it: the
// stored choice has come in as --passive already, and goes back out through LiveOptions.
void MainWindow::addPassiveItem(QMenu *Serv)
{
    Serv->addSeparator();
    AllowPassive = addNamedAction(Serv, QStringLiteral("&Allow passive mode"), "AllowPassive");
    AllowPassive->setCheckable(true);
    AllowPassive->setChecked(server_.passive().enabled);
    connect(AllowPassive, &QAction::toggled, this, [this](bool on) {
        server_.setPassiveEnabled(on);
        keepOption(PassiveKey, on ? QStringLiteral("true") : QStringLiteral("false"));
        // Mapped ports keep passive mode on, whatever the item says.
        if (server_.passive().enabled != on)
            showOptions();
    });
}

// On while --http is in force; turning it on takes port 8080, which Settings can change.
void MainWindow::addHttpItem(QMenu *Serv)
{
    ServeHttp = addNamedAction(Serv, QStringLiteral("Serve &uploads over HTTP"), "ServeHttp");
    ServeHttp->setCheckable(true);
    ServeHttp->setChecked(server_.findChild<HttpServer *>() != nullptr);
    connect(ServeHttp, &QAction::toggled, this,
            [this](bool on) { keepOption(HttpKey, on ? HttpPort : QString()); });
}

// Remembered as --map-ports. Mapping turns passive mode on, since clients on the internet are
// mostly behind routers of their own, where active mode cannot reach them.
void MainWindow::addInternetItem(QMenu *Serv)
{
    OpenToInternet = addNamedAction(Serv, QStringLiteral("Open to the &internet"), "OpenToInternet");
    OpenToInternet->setCheckable(true);
    OpenToInternet->setChecked(options_.current().mapPorts);
    connect(OpenToInternet, &QAction::toggled, this, [this](bool on) {
        keepOption(MapPortsKey, on ? QStringLiteral("true") : QStringLiteral("false"));
        showOptions();
    });
    followMapPorts();
}

void MainWindow::followMapPorts()
{
    const bool wanted = options_.current().mapPorts;
    if (wanted == (routerPorts_ != nullptr))
        return;
    if (!wanted) {
        routerPorts_->release();  // removes the mappings; the window goes on meanwhile
        routerPorts_ = nullptr;
    } else {
        routerPorts_ = new RouterPorts(server_, this);
        connect(routerPorts_, &RouterPorts::changed, this, [this] {
            if (connect_ && connect_->isVisible())
                connect_->refresh();
        });
    }
    if (connect_)
        connect_->setRouterPorts(routerPorts_);
}
