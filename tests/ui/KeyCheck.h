// SPDX-License-Identifier: Apache-2.0
// What a keyboard cannot reach by a letter among a window's controls, found on the real widgets.
#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace KeyCheck {

// The texts the controls below scope show with a key: buttons and boxes, and labels that lead to
// a field. Controls under one of skipped (pages of their own) are left out.
inline QStringList controlTexts(const QWidget *scope, const QList<QWidget *> &skipped = {})
{
    QStringList texts;
    const auto under = [&](const QWidget *widget) {
        for (const QWidget *page : skipped) {
            if (page == widget || page->isAncestorOf(widget))
                return true;
        }
        return false;
    };
    for (const QAbstractButton *button : scope->findChildren<QAbstractButton *>()) {
        if (!under(button) && button->text().contains(QRegularExpression(QStringLiteral("\\w"))))
            texts.append(button->text());
    }
    for (const QLabel *label : scope->findChildren<QLabel *>()) {
        if (!under(label) && label->buddy())
            texts.append(label->text());
    }
    return texts;
}

// Each text without a key, and each key that two texts share.
inline QStringList problems(const QStringList &texts)
{
    QStringList found;
    QMap<QKeySequence, QString> keys;
    for (const QString &text : texts) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty())
            found.append(QStringLiteral("no key: ") + text);
        else if (keys.contains(key))
            found.append(QStringLiteral("%1 twice: %2, %3").arg(key.toString(), keys[key], text));
        else
            keys.insert(key, text);
    }
    return found;
}

}  // namespace KeyCheck
