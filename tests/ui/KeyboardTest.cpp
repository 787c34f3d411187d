// SPDX-License-Identifier: Apache-2.0
// The windows from the keyboard: a key for every menu item and dialog control, one each in its
// menu or window, the menus reached with F10 and Alt, and a focus that shows in Settings.
#include "KeyCheck.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "StartedWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyControl_hasAKeyOfItsOwn_data();
    void everyControl_hasAKeyOfItsOwn();
    void everySettingsField_hasALabelLeadingToIt();
    void settingsKeys_leadToTheirFields();
    void f10_opensTheFirstMenu_andEscapeLeavesTheBarSelected();
    void alt_selectsTheMenuBar();
    void menuKeys_openTheirMenus();
    void settingsFocus_isPlainToSee_data();
    void settingsFocus_isPlainToSee();

private:
    template <class T>
    T *find(const char *name) const
    {
        T *found = window_->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    SettingsDialog *openSettings()
    {
        find<QAction>("Settings")->trigger();
        auto *dialog = find<SettingsDialog>("settings");
        activate(dialog);
        return dialog;
    }
    // Keys go to the active window, as the operator's do.
    static void activate(QWidget *window)
    {
        for (QWidget *other : QApplication::topLevelWidgets()) {
            if (other != window && qobject_cast<QDialog *>(other))
                other->hide();
        }
        window->show();
        // The offscreen platform activates a window when it first shows, not when asked again.
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }))
            qFatal("%s not active", qPrintable(window->objectName()));
    }
    void activateMainWindow() { activate(window_); }

    QTemporaryDir dir_;
    QTemporaryDir settingsDir_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<WindowProgram> program_;
    MainWindow *window_ = nullptr;
};

void KeyboardTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    settings_ = std::make_unique<QSettings>(settingsDir_.filePath("settings.ini"),
                                            QSettings::IniFormat);
    program_ = startWindow(testOptions(dir_), *settings_);
    window_ = &program_->window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_));
}

void KeyboardTest::cleanupTestCase()
{
    program_.reset();
}

// One row for each menu and for each part of a window that shows at once: a Settings page with
// what stays on every page (the page titles and the buttons).
void KeyboardTest::everyControl_hasAKeyOfItsOwn_data()
{
    QTest::addColumn<QStringList>("texts");
    QStringList titles;
    for (const QAction *menu : window_->menuBar()->actions())
        titles.append(menu->text());
    QTest::newRow("menu bar") << titles;
    QList<QMenu *> menus = window_->findChildren<QMenu *>();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(top); menu && !menus.contains(menu))
            menus.append(menu);  // the tray's, which has no parent
    }
    for (const QMenu *menu : std::as_const(menus)) {
        QStringList items;
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator())
                items.append(action->text());
        }
        const QString name = menu->title().isEmpty() ? menu->actions().constLast()->objectName()
                                                     : menu->title();
        QTest::newRow(qPrintable("menu " + name)) << items;
    }

    SettingsDialog *settings = openSettings();
    auto *pages = settings->findChild<QTabWidget *>("pages");
    QList<QWidget *> pageWidgets;
    QStringList always;
    for (int i = 0; i < pages->count(); ++i) {
        pageWidgets.append(pages->widget(i));
        always.append(pages->tabText(i));
    }
    always += KeyCheck::controlTexts(settings, pageWidgets);
    for (int i = 0; i < pages->count(); ++i) {
        QTest::newRow(qPrintable("Settings page " + pages->tabText(i)))
            << always + KeyCheck::controlTexts(pages->widget(i));
    }
    settings->hide();
    find<QAction>("HowToConnect")->trigger();
    auto *connect = find<QDialog>("howToConnect");
    QTest::newRow("How to connect") << KeyCheck::controlTexts(connect);
    connect->hide();
}

void KeyboardTest::everyControl_hasAKeyOfItsOwn()
{
    QFETCH(QStringList, texts);
    QVERIFY(!texts.isEmpty());
    const QStringList problems = KeyCheck::problems(texts);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

// A field without a label would have no key, and nothing that says what it is for.
void KeyboardTest::everySettingsField_hasALabelLeadingToIt()
{
    SettingsDialog *settings = openSettings();
    QList<QWidget *> led;
    for (const QLabel *label : settings->findChildren<QLabel *>()) {
        if (label->buddy())
            led.append(label->buddy());
    }
    QList<QWidget *> fields;
    for (QLineEdit *edit : settings->findChildren<QLineEdit *>()) {
        if (!qobject_cast<QComboBox *>(edit->parentWidget()))
            fields.append(edit);
    }
    for (QComboBox *choice : settings->findChildren<QComboBox *>())
        fields.append(choice);
    QVERIFY(fields.size() > 20);
    for (QWidget *field : std::as_const(fields))
        QVERIFY2(led.contains(field), qPrintable(field->objectName()));
    settings->hide();
}

// Pressed, a page's key shows the page, and a field's key takes the keyboard into the field.
void KeyboardTest::settingsKeys_leadToTheirFields()
{
    SettingsDialog *settings = openSettings();
    auto *pages = settings->findChild<QTabWidget *>("pages");
    for (int i = 0; i < pages->count(); ++i) {
        QTest::keySequence(settings, QKeySequence::mnemonic(pages->tabText(i)));
        QCOMPARE(pages->currentIndex(), i);
        for (QLabel *label : pages->widget(i)->findChildren<QLabel *>()) {
            if (!label->buddy())
                continue;
            QTest::keySequence(settings, QKeySequence::mnemonic(label->text()));
            QVERIFY2(label->buddy()->hasFocus(), qPrintable(label->text()));
        }
    }
    // A box's key ticks it.
    pages->setCurrentWidget(settings->findChild<QWidget *>("serverPage"));
    auto *passive = settings->findChild<QCheckBox *>("passive");
    const bool before = passive->isChecked();
    QTest::keySequence(settings, QKeySequence::mnemonic(passive->text()));
    QTRY_COMPARE(passive->isChecked(), !before);
    settings->reject();
}

void KeyboardTest::f10_opensTheFirstMenu_andEscapeLeavesTheBarSelected()
{
    activateMainWindow();
    QMenuBar *bar = window_->menuBar();
    QTest::keyClick(window_, Qt::Key_F10);
    auto *file = find<QMenu>("File_1");
    QTRY_VERIFY(file->isVisible());
    QCOMPARE(bar->activeAction(), file->menuAction());
    QTest::keyClick(file, Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
    QVERIFY(bar->hasFocus());
    QCOMPARE(bar->activeAction(), file->menuAction());
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(bar->activeAction(), find<QMenu>("Serv")->menuAction());
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(!bar->hasFocus());
}

void KeyboardTest::alt_selectsTheMenuBar()
{
    activateMainWindow();
    QMenuBar *bar = window_->menuBar();
    QTest::keyPress(window_, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(window_, Qt::Key_Alt, Qt::NoModifier);
    QTRY_VERIFY(bar->hasFocus());
    QCOMPARE(bar->activeAction(), find<QMenu>("File_1")->menuAction());
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(!bar->hasFocus());
}

void KeyboardTest::menuKeys_openTheirMenus()
{
    for (QAction *title : window_->menuBar()->actions()) {
        activateMainWindow();
        QTest::keySequence(window_, QKeySequence::mnemonic(title->text()));
        QTRY_VERIFY2(title->menu()->isVisible(), qPrintable(title->text()));
        title->menu()->close();
        QTRY_VERIFY(!title->menu()->isVisible());
    }
}

void KeyboardTest::settingsFocus_isPlainToSee_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("page");
    QTest::newRow("line") << "port"
                          << "serverPage";
    QTest::newRow("line with a button") << "root"
                                        << "serverPage";
    QTest::newRow("choice") << "tls"
                            << "tlsPage";
    QTest::newRow("box") << "passive"
                         << "serverPage";
}

// Drawn with and without the focus, the field differs in many pixels, and by far: a frame of
// its own colour, not a shade.
void KeyboardTest::settingsFocus_isPlainToSee()
{
    QFETCH(QString, field);
    QFETCH(QString, page);
    SettingsDialog *settings = openSettings();
    settings->findChild<QTabWidget *>("pages")->setCurrentWidget(
        settings->findChild<QWidget *>(page));
    auto *widget = settings->findChild<QWidget *>(field);
    auto *elsewhere = settings->findChild<QDialogButtonBox *>("buttons")->buttons().constFirst();
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());
    const QImage without = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());
    const QImage with = widget->grab().toImage();
    QCOMPARE(with.size(), without.size());
    int changed = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            const int distance =
                qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
            if (distance > 150)
                ++changed;
        }
    }
    // At least the length of the field's edge, all round.
    QVERIFY2(changed >= with.width() + with.height(), qPrintable(QString::number(changed)));
    settings->reject();
}

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
