// SPDX-License-Identifier: Apache-2.0
// Client text shown to the operator: what is escaped and what stays as it was sent.
#include "VisibleText.h"

#include <QTest>

class TestVisibleText : public QObject {
    Q_OBJECT
private slots:
    void escaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("terminal escape, NUL, DEL, C1")
            << QStringLiteral("\x1b[2Kbob") + QChar(0) + QStringLiteral("\u007f\u0085")
            << "\\x1b[2Kbob\\x00\\x7f\\x85";
        QTest::newRow("right-to-left override")
            << QStringLiteral("bob\u202egpj.exe") << "bob\\u202egpj.exe";
        QTest::newRow("isolates and marks")
            << QStringLiteral("\u2066a\u2067b\u2068c\u2069\u200e\u200f\u061c")
            << "\\u2066a\\u2067b\\u2068c\\u2069\\u200e\\u200f\\u061c";
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("one\u2028two\u2029") << "one\\u2028two\\u2029";
        QTest::newRow("zero-width space, word joiner, soft hyphen, BOM")
            << QStringLiteral("a\u200bb\u2060c\u00add\ufeff") << "a\\u200bb\\u2060c\\u00add\\ufeff";
        QTest::newRow("tags outside a flag hide ASCII")
            << QStringLiteral("ok\U000e0068\U000e0069\U000e007f")
            << "ok\\U000e0068\\U000e0069\\U000e007f";
        QTest::newRow("lone surrogates")
            << QString(QChar(0xd800)) + u'x' + QChar(0xdc00) << "\\ud800x\\udc00";
        // Plain text of every kind passes untouched.
        for (const QString &plain :
             {QStringLiteral("Bob Smith"), QStringLiteral("Ærøskøbing Straße"),
              QStringLiteral("Пётр 王小明 محمد עִבְרִית हिन्दी"),
              QStringLiteral("می\u200cخواهم"),                               // Persian with ZWNJ
              QStringLiteral("no\u00a0break\u3000wide"),                     // other spaces
              QStringLiteral("\U0001f600\U0001f44d\U0001f3fd\u2764\ufe0f"),  // emoji, skin tone
              QStringLiteral("\U0001f468\u200d\U0001f469\u200d\U0001f467"),  // a ZWJ family
              QStringLiteral(
                  "\U0001f3f4\U000e0067\U000e0062\U000e0073\U000e0063\U000e0074\U000e007f")})
            QTest::newRow(qPrintable("plain: " + plain)) << plain << plain;
        QTest::newRow("a flag takes only its own tags")
            << QStringLiteral("\U0001f3f4\U000e0067\U000e0062\U000e007f\U000e0041")
            << QStringLiteral("\U0001f3f4\U000e0067\U000e0062\U000e007f") + "\\U000e0041";
        const QString eightTags = QStringLiteral("\U000e0061").repeated(8);
        QTest::newRow("a flag with too many tags shows them")
            << QStringLiteral("\U0001f3f4") + eightTags + QStringLiteral("\U000e007f")
            << QStringLiteral("\U0001f3f4") + QStringLiteral("\\U000e0061").repeated(8) +
                   "\\U000e007f";
    }

    void escaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VisibleText::escaped(text), shown);
        // Raw UTF-8 from the wire is shown the same way.
        if (!text.contains(QChar(0xd800)))
            QCOMPARE(VisibleText::escaped(QByteArrayView(text.toUtf8())), shown.toUtf8());
    }

    void masked_replacesEachHiddenCharacterOnce()
    {
        QCOMPARE(VisibleText::masked(QStringLiteral("a\u202eb\x1b\U000e0041c\u2028"), u'_'),
                 QStringLiteral("a_b__c_"));
    }

    void escapedBytes_notUtf8_showsEveryHighByte()
    {
        QCOMPARE(VisibleText::escaped(QByteArrayView("caf\xe9\x1b")), QByteArray("caf\\xe9\\x1b"));
    }
};

QTEST_GUILESS_MAIN(TestVisibleText)
#include "tst_visibletext.moc"
