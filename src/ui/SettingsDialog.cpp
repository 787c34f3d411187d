// SPDX-License-Identifier: Apache-2.0
// The Settings window's pages and fields, built from the table of rows, and their checking.
#include "SettingsDialog.h"

#include "FolderBrowse.h"
#include "FtpServer.h"
#include "LiveOptions.h"
#include "Mnemonics.h"
#include "ServerStart.h"
#include "SettingRows.h"
#include "TrayIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabWidget>

namespace {
const QString WindowPage = QStringLiteral("Window");

// Some styles show the focus of a field by a shade a few levels off its frame, or not at all; the
// field the keyboard is in gets a frame, and a box a background, in the selection colour, whatever
// the style.
const QString FocusStyle = QStringLiteral(
    "QLineEdit, QComboBox { border: 1px solid palette(mid); border-radius: 2px;"
    " padding: 2px 4px; background: palette(base); }"
    "QLineEdit:read-only { background: palette(window); }"
    "QLineEdit:focus, QComboBox:focus { border: 2px solid palette(highlight); padding: 1px 3px; }"
    "QCheckBox:focus { color: palette(highlighted-text); background: palette(highlight); }");

QLabel *errorLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

// Wide enough for what an empty field means, so that it is never cut short.
void fitPlaceholder(QLineEdit *edit)
{
    const int text = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    edit->setMinimumWidth(qMin(text + 24, 640));
}
}  // namespace

SettingsDialog::SettingsDialog(FtpServer &server, LiveOptions &options, TrayIcon &tray,
                               QWidget *parent)
    : QDialog(parent), server_(server), options_(options), tray_(tray), pickFolder_(BrowseForFolder)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setStyleSheet(FocusStyle);
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(
        QStringLiteral(
            "OK applies the changes to the running server and keeps them for the next start, "
            "where options given on the command line still win. The upload folder and passive "
            "mode change for connected clients too; limits, client counts and TLS for clients "
            "that connect after OK; the port and address when the server next starts. Cancel "
            "changes nothing."),
        this);
    note->setObjectName(QStringLiteral("settingsNote"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    ok_ = buttons->button(QDialogButtonBox::Ok);
    // Not every platform gives the standard buttons keys.
    ok_->setText(QStringLiteral("&OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    QString taken;
    for (const QAbstractButton *button : buttons->buttons()) {
        if (const QChar key = Mnemonics::of(button->text()); !key.isNull())
            taken.append(key);
    }
    auto *pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    addPages(pages, taken);
    layout->addWidget(pages);
    error_ = errorLabel(QStringLiteral("settingsError"));
    layout->addWidget(error_);
    layout->addWidget(buttons);
}

// The pages' titles take their letters first, as they are reachable from every page; each page
// then has the letters left for its own controls.
void SettingsDialog::addPages(QTabWidget *pages, QString taken)
{
    QStringList titles;
    for (const SettingRow &row : settingRows()) {
        const QString page = settingPage(QLatin1String(row.section));
        if (!titles.contains(page))
            titles.append(page);
    }
    titles.append(WindowPage);
    QStringList marked;
    for (const QString &title : std::as_const(titles))
        marked.append(Mnemonics::mark(title, taken));
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QString pageTaken = taken;
        QWidget *page = titles[i] == WindowPage ? nullptr : addPage(pages, titles[i], pageTaken);
        if (!page) {
            addWindowPage(pages, pageTaken);
            page = pages->widget(pages->count() - 1);
        }
        pages->setTabText(pages->indexOf(page), marked[i]);
    }
}

QWidget *SettingsDialog::addPage(QTabWidget *pages, const QString &title, QString &taken)
{
    auto *page = new QWidget;
    page->setObjectName(title.toLower() + QStringLiteral("Page"));
    auto *column = new QVBoxLayout(page);
    QFormLayout *form = nullptr;
    QString section;
    for (const SettingRow &row : settingRows()) {
        if (settingPage(QLatin1String(row.section)) != title)
            continue;
        if (!form || section != QLatin1String(row.section)) {
            if (section == QLatin1String("TLS"))
                addFingerprint(form, taken);
            section = QLatin1String(row.section);
            auto *box = new QGroupBox(section);
            form = new QFormLayout(box);
            column->addWidget(box);
        }
        addField(form, row, taken);
    }
    if (section == QLatin1String("TLS"))
        addFingerprint(form, taken);
    column->addStretch();
    pages->addTab(page, title);
    return page;
}

void SettingsDialog::addField(QFormLayout *form, const SettingRow &row, QString &taken)
{
    Field field;
    field.row = &row;
    const QString name = QLatin1String(row.name);
    const QString label = Mnemonics::mark(QLatin1String(row.label), taken);
    if (row.kind == SettingKind::Flag) {
        field.box = new QCheckBox(label);
        field.box->setObjectName(name);
        connect(field.box, &QCheckBox::toggled, this, &SettingsDialog::check);
        form->addRow(field.box);
        fields_.append(field);
        return;
    }
    QWidget *input = nullptr;
    if (row.kind == SettingKind::Choice) {
        field.choice = new QComboBox;
        for (const QString &value : Options::choices(name))
            field.choice->addItem(value, value);
        field.choice->setObjectName(name);
        connect(field.choice, &QComboBox::currentIndexChanged, this, &SettingsDialog::check);
        input = field.choice;
    } else {
        field.edit = new QLineEdit;
        field.edit->setObjectName(name);
        field.edit->setPlaceholderText(row.emptyText());
        fitPlaceholder(field.edit);
        connect(field.edit, &QLineEdit::textChanged, this, &SettingsDialog::check);
        input = row.kind == SettingKind::Folder || row.kind == SettingKind::File
                    ? withBrowseButton(field.edit, row)
                    : field.edit;
    }
    QWidget *focused = field.edit ? static_cast<QWidget *>(field.edit) : field.choice;
    focused->setToolTip(QStringLiteral("--") + name);
    field.error = errorLabel(name + QStringLiteral("Error"));
    auto *cell = new QWidget;
    // Never squeezed below the field's own height, which would cut its text short.
    cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *lines = new QVBoxLayout(cell);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(input);
    lines->addWidget(field.error);
    auto *caption = new QLabel(label);
    caption->setBuddy(focused);
    form->addRow(caption, cell);
    fields_.append(field);
}

QWidget *SettingsDialog::withBrowseButton(QLineEdit *edit, const SettingRow &row)
{
    auto *holder = new QWidget;
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(edit);
    auto *browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName(QLatin1String(row.name) + QStringLiteral("Browse"));
    browse->setToolTip(QStringLiteral("Choose"));
    browse->setMaximumWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    line->addWidget(browse);
    const bool folder = row.kind == SettingKind::Folder;
    connect(browse, &QPushButton::clicked, this, [this, edit, folder, label = row.label] {
        const QString chosen = folder ? pickFolder_(this, QStringLiteral("Select Upload folder:"))
                                      : QFileDialog::getSaveFileName(
                                            this, QLatin1String(label), edit->text(), QString(),
                                            nullptr, QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen));
    });
    return holder;
}

// The certificate in use, for the operator to read out to those who check it; it is the
// server's, so it is shown, not set.
void SettingsDialog::addFingerprint(QFormLayout *form, QString &taken)
{
    fingerprint_ = new QLineEdit;
    fingerprint_->setObjectName(QStringLiteral("tlsFingerprint"));
    fingerprint_->setReadOnly(true);
    fingerprint_->setPlaceholderText(QStringLiteral("none while TLS is off"));
    fingerprint_->setMinimumWidth(fingerprint_->fontMetrics().horizontalAdvance(
                                      QStringLiteral("AA:").repeated(32)) +
                                  16);
    auto *caption = new QLabel(Mnemonics::mark(QStringLiteral("Fingerprint (SHA-256)"), taken));
    caption->setBuddy(fingerprint_);
    form->addRow(caption, fingerprint_);
}

void SettingsDialog::addWindowPage(QTabWidget *pages, QString &taken)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("windowPage"));
    auto *rows = new QVBoxLayout(page);
    notices_ = new QCheckBox(
        Mnemonics::mark(QStringLiteral("Notify each finished upload from the system tray"), taken));
    notices_->setObjectName(QStringLiteral("notifications"));
    keepInTray_ = new QCheckBox(Mnemonics::mark(
        QStringLiteral("Keep running in the tray when the window is closed"), taken));
    keepInTray_->setObjectName(QStringLiteral("keepInTray"));
    rows->addWidget(notices_);
    rows->addWidget(keepInTray_);
    rows->addStretch();
    pages->addTab(page, WindowPage);
}

void SettingsDialog::load()
{
    for (Field &field : fields_) {
        const QString name = QLatin1String(field.row->name);
        // Checked once, when all are in.
        const QSignalBlocker quiet(field.edit ? static_cast<QWidget *>(field.edit)
                                   : field.box ? static_cast<QWidget *>(field.box)
                                               : field.choice);
        field.shown = options_.value(name);
        if (field.box) {
            field.box->setChecked(field.shown == QLatin1String("true"));
        } else if (field.choice) {
            const QString value =
                field.shown.isEmpty() ? Options::choiceByDefault(name) : field.shown;
            field.choice->setCurrentIndex(field.choice->findData(value));
        } else {
            field.edit->setText(field.shown);
        }
    }
    notices_->setChecked(tray_.isNotifying());
    keepInTray_->setChecked(tray_.isKeepingWindow());
    showFingerprint();
    check();
}

void SettingsDialog::showFingerprint()
{
    const TlsSetup &tls = server_.tls();
    fingerprint_->setText(tls.offered() ? tls.fingerprint : QString());
}

QString SettingsDialog::text(const Field &field) const
{
    if (field.box)
        return field.box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (field.choice)
        return field.choice->currentData().toString();
    return field.edit->text().trimmed();
}

StoredOptions::Values SettingsDialog::changes() const
{
    StoredOptions::Values changed;
    for (const Field &field : fields_) {
        const QString name = QLatin1String(field.row->name);
        const QString now = text(field);
        // An unset option reads as its default in a flag's box or a choice: the same thing.
        QString before = field.shown;
        if (before.isEmpty() && field.box)
            before = QStringLiteral("false");
        else if (before.isEmpty() && field.choice)
            before = Options::choiceByDefault(name);
        if (now != before)
            changed.insert(name, now);
    }
    return changed;
}

// Each field on its own first, so that every wrong one is marked at once; then all of them
// together, for what only a pair can get wrong (a certificate without its key).
void SettingsDialog::check()
{
    for (const Field &field : std::as_const(fields_)) {
        if (field.error)
            field.error->hide();
    }
    error_->hide();
    bool wrong = false;
    const QString program = QCoreApplication::applicationName();
    for (const Field &field : std::as_const(fields_)) {
        const QString name = QLatin1String(field.row->name);
        const QString value = text(field);
        if (!field.edit || value.isEmpty())
            continue;
        const auto alone = Options::check({program, QStringLiteral("--%1=%2").arg(name, value)});
        std::optional<OptionComplaint> complaint;
        if (const auto *refused = std::get_if<OptionComplaint>(&alone))
            complaint = *refused;
        else
            complaint = ServerStart::checkRoot(std::get<Options>(alone));
        if (complaint && complaint->option == name) {
            mark(name, complaint->plain);
            wrong = true;
        }
    }
    if (!wrong) {
        if (const auto complaint = options_.check(changes())) {
            mark(complaint->option, complaint->plain);
            wrong = true;
        }
    }
    ok_->setEnabled(!wrong);
}

void SettingsDialog::mark(const QString &option, const QString &problem)
{
    QLabel *label = error_;
    for (const Field &field : std::as_const(fields_)) {
        if (field.error && QLatin1String(field.row->name) == option)
            label = field.error;
    }
    label->setText(problem);
    label->show();
}

void SettingsDialog::accept()
{
    if (const auto complaint = options_.change(changes(), server_)) {
        mark(complaint->option, complaint->plain);
        ok_->setEnabled(false);
        return;
    }
    tray_.setNotifying(notices_->isChecked());
    tray_.setKeepingWindow(keepInTray_->isChecked());
    if (QSettings *settings = options_.settings()) {
        settings->setValue(noticesKey(), notices_->isChecked());
        settings->setValue(keepInTrayKey(), keepInTray_->isChecked());
    }
    emit applied();
    QDialog::accept();
}
