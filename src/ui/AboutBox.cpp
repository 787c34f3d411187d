// SPDX-License-Identifier: Apache-2.0
// The About box's bands, texts and links.
#include "AboutBox.h"

#include "Branding.h"
#include "LinkLabel.h"
#include "Pictures.h"
#include "Placement.h"

#include <QDesktopServices>
#include <QFrame>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

namespace {
const QColor BandBlue(0, 153, 255);

struct TextStyle {
    const char *name;
    QRect box;
    QString text;
    const char *family;
    qreal points;
    QColor colour;
    Grow grow;
};

QFont fontOf(const char *family, qreal points)
{
    // Where the named face is missing, one of similar widths keeps the texts in their places.
    QFont font;
    font.setFamilies({QString::fromLatin1(family), QStringLiteral("Liberation Sans")});
    font.setPointSizeF(points);
    return font;
}

void styleText(QLabel *label, const TextStyle &style)
{
    label->setObjectName(QLatin1String(style.name));
    label->setFont(fontOf(style.family, style.points));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.colour);
    label->setPalette(palette);
    label->setAlignment((style.grow == Grow::Left ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignVCenter);
}

// The web address without its scheme reads better and fits its narrow label.
QString shownAddress(const QString &address)
{
    const QUrl url(address);
    return url.host().isEmpty() ? address : url.host() + url.path();
}
}  // namespace

AboutBox::AboutBox(QWidget *parent) : QDialog(parent), openUrl_(QDesktopServices::openUrl)
{
    setObjectName(QStringLiteral("about1"));
    setWindowTitle(QStringLiteral("About:"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    setPalette(palette);
    setAutoFillBackground(true);
    setFixedSize(twips(0, 0, 4680, 3090).size());
    addBands();
    addTexts();
    addLinks();
}

void AboutBox::addBands()
{
    const QRect bands[] = {twips(120, 0, 735, 3135), twips(0, 120, 4695, 615)};
    for (int i = 0; i < 2; ++i) {
        auto *band = new QFrame(this);
        band->setObjectName(QStringLiteral("Shape%1").arg(i + 1));
        band->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette palette = band->palette();
        palette.setColor(QPalette::Window, BandBlue);
        palette.setColor(QPalette::WindowText, Qt::white);
        band->setPalette(palette);
        band->setAutoFillBackground(true);
        band->setGeometry(bands[i]);
    }
    auto *Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(programPicture(32, devicePixelRatioF()));
    Image1->setGeometry(twips(850, 720, 480, 480));
}

void AboutBox::addTexts()
{
    const TextStyle texts[] = {
        {"Label3", twips(150, 120, 1335, 255), QString::fromLatin1(Branding::Version), "Tahoma",
         9.75, Qt::white, Grow::Right},
        {"Label1", twips(3480, 480, 1095, 255), QString::fromUtf8(Branding::SiteName), "Tahoma",
         9.75, Qt::white, Grow::Left},
        {"Label6", twips(2760, 720, 1815, 255), QString::fromUtf8(Branding::Credit), "Small Fonts",
         6, BandBlue, Grow::Left},
        {"Label2", twips(1440, 840, 1695, 375), QStringLiteral("KestruneFTP"), "Tahoma", 14.25,
         Qt::black, Grow::Right},
        {"Label7", twips(1440, 1155, 1695, 255), QStringLiteral("Simple FTP Server"), "Tahoma",
         8.25, Qt::black, Grow::Right},
    };
    const int margin = twipsToPixels(105);
    for (const TextStyle &style : texts) {
        auto *label = new QLabel(style.text, this);
        styleText(label, style);
        placeFitted(label, style.box, style.grow,
                    style.grow == Grow::Left ? margin : width() - margin);
    }
}

void AboutBox::addLinks()
{
    const QString web = QString::fromUtf8(Branding::WebAddress);
    const QString mail = QString::fromUtf8(Branding::MailAddress);
    auto *Label5 = new LinkLabel(QStringLiteral("contact us"), this);
    styleText(Label5, {"Label5", {}, {}, "Tahoma", 9.75, Qt::black, Grow::Right});
    placeFitted(Label5, twips(960, 2760, 975, 255), Grow::Right, width() / 2);
    connect(Label5, &LinkLabel::clicked, this, [this, mail] { openLink(QUrl("mailto:" + mail)); });

    auto *Label4 = new LinkLabel(shownAddress(web), this);
    styleText(Label4, {"Label4", {}, {}, "Tahoma", 9.75, Qt::black, Grow::Left});
    placeFitted(Label4, twips(3000, 2760, 1575, 255), Grow::Left, Label5->geometry().right() + 8);
    connect(Label4, &LinkLabel::clicked, this, [this, web] { openLink(QUrl(web)); });
}

void AboutBox::setFingerprint(const QString &fingerprint)
{
    if (!fingerprint_ && fingerprint.isEmpty())
        return;
    if (!fingerprint_) {
        fingerprint_ = new QLabel(this);
        styleText(fingerprint_, {"tlsFingerprint", {}, {}, "Tahoma", 6.75, Qt::black, Grow::Right});
        fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fingerprint_->setGeometry(twips(960, 1500, 3615, 1140));
        fingerprint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Eight bytes a line: the whole fingerprint has no blank to break at.
    QStringList lines{QStringLiteral("TLS certificate, SHA-256:")};
    for (qsizetype at = 0; at < fingerprint.size(); at += 8 * 3)
        lines.append(fingerprint.mid(at, 8 * 3 - 1));
    fingerprint_->setText(lines.join(u'\n'));
    fingerprint_->setVisible(!fingerprint.isEmpty());
}

void AboutBox::openLink(const QUrl &url)
{
    if (openUrl_(url))
        return;
    auto *failure =
        new QMessageBox(QMessageBox::Warning, windowTitle(),
                        tr("Nothing on this system could open %1.").arg(url.toDisplayString()),
                        QMessageBox::Ok, this);
    failure->setObjectName(QStringLiteral("linkFailed"));
    failure->setAttribute(Qt::WA_DeleteOnClose);
    failure->open();
}

void AboutBox::showEvent(QShowEvent *event)
{
    // Centred on the screen the first time; where the operator moves it afterwards, it stays.
    if (!placed_ && screen()) {
        move(screen()->availableGeometry().center() - rect().center());
        placed_ = true;
    }
    QDialog::showEvent(event);
}
