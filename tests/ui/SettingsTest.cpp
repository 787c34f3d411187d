// SPDX-License-Identifier: Apache-2.0
// The operator's settings: kept across a restart of the window, overridden by the command line,
// checked by the command line's own parser, and turned into arguments the same way every time.
#include "FtpServer.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "StartedWindow.h"
#include "StoredOptions.h"
#include "TrayIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// One run of the window program: settings, then the command line, as the program starts them.
struct WindowRun {
    WindowRun(const QStringList &commandLine, const QString &settingsFile)
        : settings(settingsFile, QSettings::IniFormat),
          program(startWindow(commandLine.mid(1), settings)),
          server(program->server()),
          window(&program->window())
    {
    }
    template <class T>
    T *find(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    SettingsDialog *openSettings() const
    {
        find<QAction>("Settings")->trigger();
        return find<SettingsDialog>("settings");
    }

    QSettings settings;
    std::unique_ptr<WindowProgram> program;
    FtpServer &server;
    MainWindow *window;
};

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settings_surviveARestart();
    void commandLine_winsForItsRunOnly();
    void mainWindowChoices_areKept();
    void badValues_areMarkedBesideTheirFields_data();
    void badValues_areMarkedBesideTheirFields();
    void unreadableCertificate_isMarkedOnOk();
    void tlsChoice_andTransferLog_apply();
    void cancel_changesNothing();
    void storedValues_becomeArguments_data();
    void storedValues_becomeArguments();

private:
    QStringList commandLine(const QStringList &extra = {}) const
    {
        return QStringList{"kestruneftp", "--bind", "127.0.0.1", "--log",
                           dir_->filePath("log.txt")} +
               extra;
    }
    QString settingsFile() const { return dir_->filePath("settings.ini"); }
    static void click(QDialog *dialog, QDialogButtonBox::StandardButton which)
    {
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    }

    std::unique_ptr<QTemporaryDir> dir_;
};

void SettingsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkpath("first"));
    QVERIFY(QDir(dir_->path()).mkpath("chosen"));
}

void SettingsTest::settings_surviveARestart()
{
    const QString chosen = dir_->filePath("chosen");
    {
        WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
        SettingsDialog *dialog = run.openSettings();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLineEdit *>("root")->text(), dir_->filePath("first"));
        dialog->findChild<QLineEdit *>("root")->setText(chosen);
        dialog->findChild<QLineEdit *>("port")->setText("2121");
        dialog->findChild<QLineEdit *>("max-clients")->setText("3");
        dialog->findChild<QCheckBox *>("stop-on-disconnect")->setChecked(true);
        dialog->findChild<QCheckBox *>("passive")->setChecked(true);
        dialog->findChild<QLineEdit *>("passive-ports")->setText("50000-50099");
        dialog->findChild<QLineEdit *>("idle-timeout")->setText("120");
        dialog->findChild<QCheckBox *>("notifications")->setChecked(false);
        click(dialog, QDialogButtonBox::Ok);
        QVERIFY(!dialog->isVisible());
        // Applied at once, and shown in the main window.
        QCOMPARE(run.server.uploadRoot(), chosen);
        QCOMPARE(run.server.port(), quint16(2121));
        QCOMPARE(run.server.maxClients(), 3);
        QVERIFY(run.server.stopOnDisconnect());
        QVERIFY(run.server.passive().enabled);
        QCOMPARE(run.server.passive().firstPort, quint16(50000));
        QCOMPARE(run.server.limits().idleTimeout, 120);
        QVERIFY(!run.window->tray()->isNotifying());
        QCOMPARE(run.find<QLineEdit>("Text2")->text(), QDir::toNativeSeparators(chosen));
        QVERIFY(run.find<QCheckBox>("Check1")->isChecked());
        QVERIFY(run.find<QAction>("AllowPassive")->isChecked());
    }
    // What the command line gave and the operator left alone is not kept.
    const QSettings stored(settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.childKeys(),
             QStringList({"idle-timeout", "max-clients", "passive", "passive-ports", "port", "root",
                          "stop-on-disconnect"}));

    WindowRun again(QStringList{"kestruneftp"}, settingsFile());
    QCOMPARE(again.server.uploadRoot(), chosen);
    QCOMPARE(again.server.port(), quint16(2121));
    QCOMPARE(again.server.maxClients(), 3);
    QVERIFY(again.server.stopOnDisconnect());
    QCOMPARE(again.server.passive().lastPort, quint16(50099));
    QCOMPARE(again.server.limits().idleTimeout, 120);
    QVERIFY(again.find<QAction>("AllowPassive")->isChecked());
    QVERIFY(!again.window->tray()->isNotifying());
    QCOMPARE(again.find<QLineEdit>("Text2")->text(), QDir::toNativeSeparators(chosen));
    QVERIFY(again.find<QCheckBox>("Check1")->isChecked());
    SettingsDialog *dialog = again.openSettings();
    QCOMPARE(dialog->findChild<QLineEdit *>("port")->text(), QStringLiteral("2121"));
    QVERIFY(dialog->findChild<QCheckBox *>("stop-on-disconnect")->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox *>("notifications")->isChecked());
}

void SettingsTest::commandLine_winsForItsRunOnly()
{
    {
        QSettings stored(settingsFile(), QSettings::IniFormat);
        StoredOptions::keep(
            stored,
            {{"port", "2121"}, {"stop-on-disconnect", "true"}, {"root", dir_->filePath("first")}});
    }
    WindowRun run(commandLine({"--port", "0", "--root", dir_->filePath("chosen")}), settingsFile());
    QCOMPARE(run.server.port(), quint16(0));
    QCOMPARE(run.server.uploadRoot(), dir_->filePath("chosen"));
    QVERIFY(run.server.stopOnDisconnect());
    QCOMPARE(run.openSettings()->findChild<QLineEdit *>("port")->text(), QStringLiteral("0"));
    run.server.ServerSwitch();
    const quint16 chosen = run.server.port();
    QVERIFY(chosen != 0);
    click(run.openSettings(), QDialogButtonBox::Ok);  // nothing changed, nothing kept
    QCOMPARE(run.server.port(), chosen);              // port 0 asked once, not again
    QCOMPARE(run.settings.value("port").toString(), QStringLiteral("2121"));
    QCOMPARE(run.settings.value("root").toString(), dir_->filePath("first"));
}

void SettingsTest::mainWindowChoices_areKept()
{
    const QString chosen = dir_->filePath("chosen");
    {
        WindowRun run(commandLine(), settingsFile());
        run.window->setFolderPicker([&](QWidget *, const QString &) { return chosen; });
        QTest::mouseClick(run.find<QPushButton>("Command2"), Qt::LeftButton);
        QTest::mouseClick(run.find<QCheckBox>("Check1"), Qt::LeftButton);
        run.find<QAction>("AllowPassive")->trigger();
        QVERIFY(run.server.stopOnDisconnect());
        QVERIFY(run.server.passive().enabled);
        QVERIFY(run.openSettings()->findChild<QCheckBox *>("passive")->isChecked());
    }
    WindowRun again(commandLine(), settingsFile());
    QCOMPARE(again.server.uploadRoot(), chosen);
    QVERIFY(again.find<QCheckBox>("Check1")->isChecked());
    QVERIFY(again.server.passive().enabled);
    QVERIFY(again.find<QAction>("AllowPassive")->isChecked());
    // Unticked, the flag is kept as off.
    QTest::mouseClick(again.find<QCheckBox>("Check1"), Qt::LeftButton);
    QCOMPARE(again.settings.value("stop-on-disconnect").toString(), QStringLiteral("false"));
    WindowRun third(commandLine(), settingsFile());
    QVERIFY(!third.server.stopOnDisconnect());
}

// All of them at once: each field says what is wrong with it, in the window's words, and OK waits
// until every one reads.
void SettingsTest::badValues_areMarkedBesideTheirFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("port out of range") << "port"
                                       << "70000"
                                       << "Needs a number from 0 to 65535.";
    QTest::newRow("no clients") << "max-clients"
                                << "0"
                                << "Needs a whole number of at least 1.";
    QTest::newRow("not a number") << "max-per-address"
                                  << "two"
                                  << "Needs a whole number of at least 1.";
    QTest::newRow("host name for an address") << "bind"
                                              << "localhost"
                                              << "Needs an IP address such as 127.0.0.1 or ::1.";
    QTest::newRow("missing folder") << "root"
                                    << "/no/such/folder"
                                    << "Needs a folder.";
    QTest::newRow("ports the wrong way round") << "passive-ports"
                                               << "60000-50000"
                                               << "Needs";
    QTest::newRow("size with a bad unit") << "max-file-size"
                                          << "5T"
                                          << "Needs a number of bytes";
    QTest::newRow("certificate without its key") << "tls-cert"
                                                 << "/etc/hostname"
                                                 << "";
}

void SettingsTest::badValues_areMarkedBesideTheirFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, message);
    WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
    SettingsDialog *dialog = run.openSettings();
    QPushButton *ok = dialog->findChild<QDialogButtonBox *>("buttons")->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    dialog->findChild<QLineEdit *>("max-clients")->setText("4");  // good, but not alone
    dialog->findChild<QLineEdit *>(name)->setText(value);
    // A second wrong field is marked at the same time.
    dialog->findChild<QLineEdit *>("idle-timeout")->setText("soon");
    const auto error = [&](const QString &field) {
        return dialog->findChild<QLabel *>(field + "Error");
    };
    // A pair is checked once each half reads: the key is the one missing.
    const QString marked = name == "tls-cert" ? QStringLiteral("tls-key") : name;
    // isHidden(), as a label on a page not shown is not visible either.
    QVERIFY(!error("idle-timeout")->isHidden());
    QCOMPARE(error(marked)->isHidden(), name == "tls-cert");
    QVERIFY(!ok->isEnabled());
    dialog->findChild<QLineEdit *>("idle-timeout")->setText("120");
    QVERIFY(!error(marked)->isHidden());
    QVERIFY2(error(marked)->text().startsWith(message) && !error(marked)->text().contains("--"),
             qPrintable(error(marked)->text()));
    QVERIFY(error("idle-timeout")->isHidden());
    QCOMPARE(error("max-clients")->isHidden(), marked != "max-clients");
    QVERIFY(!ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QCOMPARE(run.server.maxClients(), 1);
    QCOMPARE(run.server.uploadRoot(), dir_->filePath("first"));
    QVERIFY(run.settings.allKeys().isEmpty());

    dialog->findChild<QLineEdit *>(name)->clear();
    QVERIFY(error(marked)->isHidden());
    QVERIFY(ok->isEnabled());
}

// What only the server finds out, on OK, shows beside the field too, and changes nothing.
void SettingsTest::unreadableCertificate_isMarkedOnOk()
{
    WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
    SettingsDialog *dialog = run.openSettings();
    const QString fingerprint = run.server.tls().fingerprint;
    QVERIFY(!fingerprint.isEmpty());
    QCOMPARE(dialog->findChild<QLineEdit *>("tlsFingerprint")->text(), fingerprint);
    QVERIFY(dialog->findChild<QLineEdit *>("tlsFingerprint")->isReadOnly());
    dialog->findChild<QLineEdit *>("tls-cert")->setText(dir_->filePath("none.pem"));
    dialog->findChild<QLineEdit *>("tls-key")->setText(dir_->filePath("none.key"));
    dialog->findChild<QLineEdit *>("max-clients")->setText("4");
    click(dialog, QDialogButtonBox::Ok);
    QVERIFY(dialog->isVisible());
    auto *error = dialog->findChild<QLabel *>("tls-certError");
    QVERIFY(!error->isHidden());
    QVERIFY2(error->text().contains("none.pem") && !error->text().contains("--"),
             qPrintable(error->text()));
    QCOMPARE(run.server.maxClients(), 1);
    QCOMPARE(run.server.tls().fingerprint, fingerprint);
    QVERIFY(run.settings.allKeys().isEmpty());
}

// TLS is one of three, applied at OK and kept; the transfer log opens at OK.
void SettingsTest::tlsChoice_andTransferLog_apply()
{
    WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
    SettingsDialog *dialog = run.openSettings();
    auto *tls = dialog->findChild<QComboBox *>("tls");
    QStringList choices;
    for (int i = 0; i < tls->count(); ++i)
        choices.append(tls->itemText(i));
    QCOMPARE(choices, QStringList({"off", "on", "required"}));
    QCOMPARE(tls->currentText(), QStringLiteral("on"));  // not given: the default
    tls->setCurrentText("required");
    const QString xferlog = dir_->filePath("xferlog");
    dialog->findChild<QLineEdit *>("xferlog")->setText(xferlog);
    click(dialog, QDialogButtonBox::Ok);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(run.server.tls().mode, TlsMode::Required);
    QVERIFY(QFile::exists(xferlog));
    QCOMPARE(run.settings.value("tls").toString(), QStringLiteral("required"));
    QCOMPARE(run.settings.value("xferlog").toString(), xferlog);

    dialog = run.openSettings();
    tls = dialog->findChild<QComboBox *>("tls");
    QCOMPARE(tls->currentText(), QStringLiteral("required"));
    QVERIFY(!dialog->findChild<QLineEdit *>("tlsFingerprint")->text().isEmpty());
    tls->setCurrentText("off");
    click(dialog, QDialogButtonBox::Ok);
    QCOMPARE(run.server.tls().mode, TlsMode::Off);
    QVERIFY(run.openSettings()->findChild<QLineEdit *>("tlsFingerprint")->text().isEmpty());
}

void SettingsTest::cancel_changesNothing()
{
    WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
    SettingsDialog *dialog = run.openSettings();
    dialog->findChild<QLineEdit *>("max-clients")->setText("4");
    dialog->findChild<QCheckBox *>("passive")->setChecked(true);
    click(dialog, QDialogButtonBox::Cancel);
    QCOMPARE(run.server.maxClients(), 1);
    QVERIFY(!run.server.passive().enabled);
    QVERIFY(run.settings.allKeys().isEmpty());
    QVERIFY(run.openSettings()->findChild<QLineEdit *>("max-clients")->text().isEmpty());
}

void SettingsTest::storedValues_becomeArguments_data()
{
    QTest::addColumn<QStringList>("stored");  // key=value lines of the settings file
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("value") << QStringList{"port=2121"} << QStringList{"--port=2121"};
    QTest::newRow("flag on") << QStringList{"stop-on-disconnect=true"}
                             << QStringList{"--stop-on-disconnect"};
    QTest::newRow("flag off is unset") << QStringList{"stop-on-disconnect=false"} << QStringList{};
    QTest::newRow("stale folder left out, the rest kept")
        << QStringList{"root=/no/such/folder", "max-clients=2"} << QStringList{"--max-clients=2"};
    QTest::newRow("unknown key left out") << QStringList{"bogus=1"} << QStringList{};
    QTest::newRow("window's own keys are no options")
        << QStringList{"[window]", "notifications=false"} << QStringList{};
}

void SettingsTest::storedValues_becomeArguments()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored.join('\n').toUtf8() + '\n');
    file.close();
    const QSettings settings(settingsFile(), QSettings::IniFormat);
    const QStringList line = {"kestruneftp", "--port", "0"};
    QCOMPARE(std::get<QStringList>(StoredOptions::forWindow(line, settings)),
             QStringList{"kestruneftp"} + expected + line.mid(1));
}

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
