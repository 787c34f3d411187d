// SPDX-License-Identifier: Apache-2.0
// The main window's controls, and how they follow the server.
#include "MainWindow.h"

#include "AboutBox.h"
#include "FolderBrowse.h"
#include "Pictures.h"
#include "Placement.h"
#include "StatusLine.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QColor WindowGrey(224, 224, 224);
// Every box in the window is sized for this small type; where the system lacks the face, one of
// the same widths stands in, so that the texts still fit their places.
constexpr qreal WindowPointSize = 8.0;
const QStringList WindowFamilies = {QStringLiteral("Microsoft Sans Serif"),
                                    QStringLiteral("MS Sans Serif"),
                                    QStringLiteral("Liberation Sans")};

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel *addLabel(QWidget *client, const char *name, const QString &text)
{
    auto *label = new QLabel(text, client);
    label->setObjectName(QLatin1String(name));
    return label;
}

void setSunkenBorder(QLabel *label)
{
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
}
}  // namespace

MainWindow::MainWindow(FtpServer &server, LiveOptions &options, QWidget *parent)
    : QMainWindow(parent),
      server_(server),
      pickFolder_(BrowseForFolder),
      options_(options),
      openUrl_(systemUrlOpener())
{
    setObjectName(QStringLiteral("ftpkes1"));
    setWindowTitle(QStringLiteral("Kftp - Light:"));
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont small = font();
    small.setFamilies(WindowFamilies);
    small.setPointSizeF(WindowPointSize);
    setFont(small);
    setBackground(this, WindowGrey);

    auto *client = new QWidget(this);
    client->setFixedSize(twips(0, 0, 5265, 2355).size());
    setCentralWidget(client);
    buildPictures(client);
    buildStatusPanel(client);
    buildFolderRow(client);
    buildSwitch(client);
    buildMenus();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(&server_, &FtpServer::statusReported, this, &MainWindow::ReportStatus);
    connect(&server_, &FtpServer::switchChanged, this, &MainWindow::showSwitch);
    ReportStatus(server_.lastStatus());
    showSwitch(server_.switchState());
    showOptions();
    buildTools();
}

// The status icon shows copies of these hidden pictures, so each keeps a findable name.
void MainWindow::buildPictures(QWidget *client)
{
    const qreal ratio = qApp->devicePixelRatio();
    for (int i = 0; i < int(pictures_.size()); ++i) {
        auto *image = new QLabel(client);
        image->setObjectName(QStringLiteral("Image%1").arg(i + 1));
        image->setPixmap(statusPicture(StatusPicture(i + 1), ratio));
        image->setGeometry(twips(120 + 600 * i, 2400, 480, 480));
        image->hide();
        pictures_[i] = image;
    }
}

void MainWindow::buildStatusPanel(QWidget *client)
{
    infoi = addLabel(client, "infoi", QString());
    infoi->setGeometry(twips(120, 120, 480, 480));
    infoi->setAlignment(Qt::AlignCenter);

    QLabel *Label2 = addLabel(client, "Label2", QStringLiteral("Server state:"));
    setSunkenBorder(Label2);
    Label2->setGeometry(twips(720, 120, 4455, 255));

    Check1 = new QCheckBox(QStringLiteral("Stop server when client disconnect..."), client);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setToolTip(QStringLiteral("Chiusa la connessione o l'upload di un file si ferma."));
    Check1->setLayoutDirection(Qt::RightToLeft);  // the box on the right
    // Check1 lies over the right-hand part of Label2 and may widen up to the end of its caption.
    const int captionEnd = Label2->x() + Label2->sizeHint().width();
    placeFitted(Check1, twips(1995, 150, 3135, 200), Grow::Left, captionEnd);
    connect(Check1, &QCheckBox::toggled, this, [this](bool on) {
        server_.setStopOnDisconnect(on);
        keepOption(QStringLiteral("stop-on-disconnect"),
                   on ? QStringLiteral("true") : QStringLiteral("false"));
    });

    info = new StatusLine(client);
    info->setObjectName(QStringLiteral("info"));
    setBackground(info, Qt::white);
    info->setGeometry(twips(720, 360, 4455, 255));
}

void MainWindow::buildFolderRow(QWidget *client)
{
    QLabel *Label1 = addLabel(client, "Label1", QStringLiteral("Default upload folder:"));
    placeFitted(Label1, twips(120, 720, 1815, 255), Grow::Right, client->width());

    Text2 = new QLineEdit(client);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setReadOnly(true);
    Text2->setGeometry(twips(120, 960, 4575, 285));

    Command2 = new QPushButton(QStringLiteral("..."), client);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(twips(4800, 960, 375, 255));
    connect(Command2, &QPushButton::clicked, this, &MainWindow::browseForRoot);
}

void MainWindow::buildSwitch(QWidget *client)
{
    Command1 = new QPushButton(client);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(120, 1320, 5055, 735));
    connect(Command1, &QPushButton::clicked, &server_, &FtpServer::ServerSwitch);

    text1 = new QFrame(client);
    text1->setObjectName(QStringLiteral("text1"));
    text1->setGeometry(twips(120, 2160, 5055, 135));
}

void MainWindow::ReportStatus(const StatusReport &status)
{
    info->showStatus(status.text);
    infoi->setPixmap(pictures_[int(status.picture) - 1]->pixmap());
}

void MainWindow::showSwitch(FtpServer::SwitchState state)
{
    using State = FtpServer::SwitchState;
    const bool listening = state != State::Stopped;
    if (state == State::Stopped)
        Command1->setText(QStringLiteral("Click to start Server"));
    else if (state == State::Listening)
        Command1->setText(QStringLiteral("Stop SERVER"));
    else
        Command1->setText(QStringLiteral("Stop server"));
    setBackground(text1, stateBarColour(listening));
    StartS->setEnabled(!listening);
    StopS->setEnabled(listening);
}

void MainWindow::browseForRoot()
{
    const QString folder = pickFolder_(this, QStringLiteral("Select Upload folder:"));
    // Cancelling gives the empty text; keeping the earlier folder beats an unusable empty root.
    if (folder.isEmpty())
        return;
    Text2->setText(QDir::toNativeSeparators(folder));
    server_.setUploadRoot(folder);
    keepOption(QStringLiteral("root"), folder);
}

void MainWindow::showAbout()
{
    if (!about1)
        about1 = new AboutBox(this);
    about1->setFingerprint(server_.tls().offered() ? server_.tls().fingerprint : QString());
    about1->show();
    about1->raise();
    about1->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (ending_)
        return;
    if (finishing_ || (tray_->isKeepingWindow() && tray_->isShown()))
        hide();
    else
        requestEnd();
}

void MainWindow::endProgram()
{
    ending_ = true;
    server_.shutdown();
    if (about1)
        about1->close();
    // Hidden rather than closed: this may run inside the window's own close event.
    hide();
    // Exit ends the program even if some other window were still open.
    QCoreApplication::quit();
}
