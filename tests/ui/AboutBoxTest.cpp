// SPDX-License-Identifier: Apache-2.0
// The About box: opened from Info..., never blocking, with the build's version and working links.
#include "AboutBox.h"
#include "Branding.h"
#include "FtpServer.h"
#include "MainWindow.h"
#include "StartedWindow.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtWidgets>
#include <memory>

class AboutBoxTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void infoMenu_opensOneNonModalBox();
    void texts_fitTheirPlaces_data();
    void texts_fitTheirPlaces();
    void links_openOrReportFailure_data();
    void links_openOrReportFailure();
    void tlsFingerprint_isShownWhole();
    void commandLog_opensItsFolderOrSaysWhy_data();
    void commandLog_opensItsFolderOrSaysWhy();

private:
    AboutBox *openAbout()
    {
        window_->findChild<QAction *>(QStringLiteral("AbInfo"))->trigger();
        return window_->findChild<AboutBox *>(QStringLiteral("about1"));
    }
    QLabel *label(AboutBox *about, const QString &name) { return about->findChild<QLabel *>(name); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<WindowProgram> program_;
    FtpServer *server_ = nullptr;
    MainWindow *window_ = nullptr;
};

void AboutBoxTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    settings_ = std::make_unique<QSettings>(dir_->filePath("settings.ini"), QSettings::IniFormat);
    program_ = startWindow(testOptions(*dir_), *settings_);
    server_ = &program_->server();
    window_ = &program_->window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void AboutBoxTest::cleanup()
{
    program_.reset();
    dir_.reset();
}

void AboutBoxTest::infoMenu_opensOneNonModalBox()
{
    AboutBox *about = openAbout();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QCOMPARE(about->windowTitle(), QStringLiteral("About:"));
    QVERIFY(!about->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(label(about, "Label3")->text(), QString::fromLatin1(Branding::Version));
    QCOMPARE(label(about, "Label2")->text(), QStringLiteral("KestruneFTP"));
    QCOMPARE(label(about, "Label7")->text(), QStringLiteral("Simple FTP Server"));
    QCOMPARE(label(about, "Label5")->text(), QStringLiteral("contact us"));

    // The main window still takes clicks while the box is open, and a second Info... reuses it.
    window_->findChild<QAction *>(QStringLiteral("StartS"))->trigger();
    QVERIFY(server_->isListening());
    QCOMPARE(openAbout(), about);
    QCOMPARE(window_->findChildren<AboutBox *>().size(), 1);
}

void AboutBoxTest::texts_fitTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7"})
        QTest::newRow(name) << name;
}

void AboutBoxTest::texts_fitTheirPlaces()
{
    QFETCH(QString, name);
    AboutBox *about = openAbout();
    QLabel *text = label(about, name);
    QVERIFY(text);
    QVERIFY(!text->text().isEmpty());
    QVERIFY(about->rect().contains(text->geometry()));
    QVERIFY(text->sizeHint().width() <= text->width());
}

void AboutBoxTest::links_openOrReportFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QUrl>("expected");
    QTest::addColumn<bool>("opens");
    const QUrl web(QString::fromUtf8(Branding::WebAddress));
    const QUrl mail(QStringLiteral("mailto:") + QString::fromUtf8(Branding::MailAddress));
    QTest::newRow("web address opens") << "Label4" << web << true;
    QTest::newRow("web address fails") << "Label4" << web << false;
    QTest::newRow("contact us opens") << "Label5" << mail << true;
    QTest::newRow("contact us fails") << "Label5" << mail << false;
}

void AboutBoxTest::links_openOrReportFailure()
{
    QFETCH(QString, name);
    QFETCH(QUrl, expected);
    QFETCH(bool, opens);
    AboutBox *about = openAbout();
    QUrl opened;
    about->setUrlOpener([&](const QUrl &url) {
        opened = url;
        return opens;
    });

    QTest::mouseClick(label(about, name), Qt::LeftButton);
    QCOMPARE(opened, expected);
    auto *failure = about->findChild<QMessageBox *>(QStringLiteral("linkFailed"));
    QCOMPARE(failure != nullptr, !opens);
    if (failure) {
        QVERIFY(failure->isVisible());
        QVERIFY(failure->text().contains(expected.toDisplayString()));
    }
}

void AboutBoxTest::commandLog_opensItsFolderOrSaysWhy_data()
{
    QTest::addColumn<bool>("opens");
    QTest::newRow("opens") << true;
    QTest::newRow("nothing can open it") << false;
}

// Info... leads to the command log's folder too, the About box staying its first item.
void AboutBoxTest::commandLog_opensItsFolderOrSaysWhy()
{
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(server_->openCommandLog(dir.filePath(QStringLiteral("kesftplog.txt"))));
    QList<QUrl> opened;
    window_->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return opens;
    });
    window_->findChild<QAction *>(QStringLiteral("CommandLog"))->trigger();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    auto *failure = window_->findChild<QMessageBox *>(QStringLiteral("folderFailed"));
    QCOMPARE(failure != nullptr, !opens);
    if (failure)
        QVERIFY(failure->text().contains(QDir::toNativeSeparators(dir.path())));
    auto *info = window_->findChild<QMenu *>(QStringLiteral("InfoMenu"));
    QCOMPARE(info->title(), QStringLiteral("&Info..."));  // shown as "Info..."
    QCOMPARE(info->actions().constFirst()->objectName(), QStringLiteral("AbInfo"));
}

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"

void AboutBoxTest::tlsFingerprint_isShownWhole()
{
    QCOMPARE(openAbout()->findChild<QLabel *>(QStringLiteral("tlsFingerprint")), nullptr);
    TlsSetup tls;
    tls.mode = TlsMode::On;
    for (int i = 0; i < 32; ++i)
        tls.fingerprint += QStringLiteral("%1%2").arg(i ? ":" : "").arg(i + 0xA0, 2, 16);
    server_->setTls(tls);
    AboutBox *about = openAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QLabel *shown = label(about, QStringLiteral("tlsFingerprint"));
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shown->text().split(u'\n').mid(1).join(u':'), tls.fingerprint);
    QVERIFY(about->rect().contains(shown->geometry()));
    QVERIFY(shown->sizeHint().width() <= shown->width());
    QVERIFY(shown->sizeHint().height() <= shown->height());
    QVERIFY(!shown->geometry().intersects(label(about, "Label5")->geometry()));
    QVERIFY(!shown->geometry().intersects(label(about, "Label4")->geometry()));
}
