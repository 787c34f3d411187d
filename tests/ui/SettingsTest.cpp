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
    void badValue_isRefusedAndNothingChanges_data();
    void badValue_isRefusedAndNothingChanges();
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

void SettingsTest::badValue_isRefusedAndNothingChanges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("port out of range") << "port"
                                       << "70000"
                                       << "--port";
    QTest::newRow("no clients") << "max-clients"
                                << "0"
                                << "--max-clients";
    QTest::newRow("not a number") << "max-per-address"
                                  << "two"
                                  << "--max-per-address";
    QTest::newRow("host name for an address") << "bind"
                                              << "localhost"
                                              << "--bind";
    QTest::newRow("missing folder") << "root"
                                    << "/no/such/folder"
                                    << "--root";
    QTest::newRow("ports the wrong way round") << "passive-ports"
                                               << "60000-50000"
                                               << "--passive-ports";
    QTest::newRow("size with a bad unit") << "max-file-size"
                                          << "5T"
                                          << "--max-file-size";
}

void SettingsTest::badValue_isRefusedAndNothingChanges()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, message);
    WindowRun run(commandLine({"--root", dir_->filePath("first")}), settingsFile());
    SettingsDialog *dialog = run.openSettings();
    dialog->findChild<QLineEdit *>("max-clients")->setText("4");  // good, but not alone
    dialog->findChild<QLineEdit *>(name)->setText(value);
    click(dialog, QDialogButtonBox::Ok);

    QVERIFY(dialog->isVisible());
    const QString error = dialog->findChild<QLabel *>("settingsError")->text();
    QVERIFY2(error.contains(message) && error.contains(value), qPrintable(error));
    QCOMPARE(run.server.maxClients(), 1);
    QCOMPARE(run.server.uploadRoot(), dir_->filePath("first"));
    QVERIFY(run.settings.allKeys().isEmpty());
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
