// The Settings window's fields, built from the table of rows.
#include "SettingsDialog.h"

#include "FolderBrowse.h"
#include "LiveOptions.h"
#include "SettingRows.h"
#include "TrayIcon.h"

#include <QCheckBox>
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

SettingsDialog::SettingsDialog(FtpServer &server, LiveOptions &options, TrayIcon &tray,
                               QWidget *parent)
    : QDialog(parent), server_(server), options_(options), tray_(tray), pickFolder_(BrowseForFolder)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(
        QStringLiteral("Changes apply at once, the port and address when the server next starts. "
                       "They are kept for the next start, where options given on the command "
                       "line still win."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    addSections(layout);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("settingsError"));
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(error_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    layout->addWidget(buttons);
}

// Two columns, split about evenly by rows, so that the window fits a small screen.
void SettingsDialog::addSections(QVBoxLayout *layout)
{
    QVBoxLayout *columns[2] = {new QVBoxLayout, new QVBoxLayout};
    const qsizetype half = (settingRows().size() + 1) / 2;
    QFormLayout *form = nullptr;
    QString section;
    int placed = 0;
    for (const SettingRow &row : settingRows()) {
        if (!form || section != QLatin1String(row.section)) {
            section = QLatin1String(row.section);
            auto *box = new QGroupBox(section, this);
            form = new QFormLayout(box);
            columns[placed < half ? 0 : 1]->addWidget(box);
        }
        addField(form, row);
        ++placed;
    }
    auto *window = new QGroupBox(QStringLiteral("Window"), this);
    notices_ = new QCheckBox(QStringLiteral("Notify each finished upload from the system tray"));
    notices_->setObjectName(QStringLiteral("notifications"));
    keepInTray_ =
        new QCheckBox(QStringLiteral("Keep running in the tray when the window is closed"));
    keepInTray_->setObjectName(QStringLiteral("keepInTray"));
    auto *windowRows = new QVBoxLayout(window);
    windowRows->addWidget(notices_);
    windowRows->addWidget(keepInTray_);
    columns[1]->addWidget(window);
    auto *sideBySide = new QHBoxLayout;
    for (QVBoxLayout *column : columns) {
        column->addStretch();
        sideBySide->addLayout(column);
    }
    layout->addLayout(sideBySide);
}

void SettingsDialog::addField(QFormLayout *form, const SettingRow &row)
{
    Field field;
    field.row = &row;
    const QString name = QLatin1String(row.name);
    if (row.kind == SettingKind::Flag) {
        field.box = new QCheckBox(QLatin1String(row.label));
        field.box->setObjectName(name);
        form->addRow(field.box);
    } else {
        field.edit = new QLineEdit;
        field.edit->setObjectName(name);
        field.edit->setPlaceholderText(row.emptyText());
        field.edit->setToolTip(QStringLiteral("--") + name);
        form->addRow(QLatin1String(row.label),
                     row.kind == SettingKind::Folder || row.kind == SettingKind::File
                         ? withBrowseButton(field.edit, row)
                         : field.edit);
    }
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

void SettingsDialog::load()
{
    for (Field &field : fields_) {
        field.shown = options_.value(QLatin1String(field.row->name));
        if (field.box)
            field.box->setChecked(field.shown == QLatin1String("true"));
        else
            field.edit->setText(field.shown);
    }
    notices_->setChecked(tray_.isNotifying());
    keepInTray_->setChecked(tray_.isKeepingWindow());
    error_->clear();
}

QString SettingsDialog::text(const Field &field) const
{
    if (field.box)
        return field.box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    return field.edit->text().trimmed();
}

StoredOptions::Values SettingsDialog::changes() const
{
    StoredOptions::Values changed;
    for (const Field &field : fields_) {
        const QString now = text(field);
        // An unset flag reads "false" in the field and "" in the options: the same thing.
        const QString before =
            field.box && field.shown.isEmpty() ? QStringLiteral("false") : field.shown;
        if (now != before)
            changed.insert(QLatin1String(field.row->name), now);
    }
    return changed;
}

void SettingsDialog::accept()
{
    if (const auto error = options_.change(changes(), server_)) {
        error_->setText(*error);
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
