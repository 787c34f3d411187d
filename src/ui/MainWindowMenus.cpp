// The main window's menu bar: File, Server and Info...
#include "MainWindow.h"

#include "NamedAction.h"

#include <QAction>
#include <QMenuBar>
#include <QShortcut>

namespace {
// Remembered between runs under the same name as the command-line option.
const QString PassiveKey = QStringLiteral("passive");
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
    });
}
