// The compiled-in catalogues of kestrelup: every message of the translation
// table with its exact text, and a finished translation for every tr() text of
// the sources.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Checks the three compiled-in Qt translation catalogues in two ways. A data-driven test reads a
// tab-separated table of 52 messages and, for each row and each catalogue, expects QTranslator to
// return that row's column for the language. A second test runs lupdate over the source folders
// into a temporary .ts file, parses its messages with readTs, and demands a non-empty translation
// for each of them in each catalogue. The array's order matches the table's translation columns
// (English, Simplified, Traditional), so one index picks both the catalogue and its column.
const char *const Catalogues[] = { ":/lang_English.qm", ":/lang_SimChinese.qm", ":/lang_TraChinese.qm" };

// The table stores line breaks as the two-character sequences backslash-n and backslash-r, and
// this turns them back into control characters so the compared strings match the tr() texts. Only
// those two sequences are handled. The parameter is taken by value, so the replacements change a
// copy.
QString unescape(QString text)
{
    return text.replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\r"), QLatin1String("\r"));
}

// One extracted text, keyed the way QTranslator looks it up: the context name and the source text.
struct Message {
    QString context;
    QString source;
};

// The messages of a .ts file; lupdate writes control characters as <byte
// value="xd"/>.
QVector<Message> readTs(const QString &path)
{
    QVector<Message> messages;
    QFile file(path);
    // A file that cannot be opened yields an empty list, which everyCodeTextIsTranslated then
    // rejects through its minimum count.
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // Each name element sets the context for the source elements that follow it, so every
        // message takes the most recent context name.
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            QString source;
            // Reads tokens until the closing source tag, joining character runs and turning each
            // byte element into one character. mid(1) drops the leading x and the rest is parsed
            // as hex, so xd gives 13, a carriage return. The atEnd check stops the loop on a
            // truncated file.
            while (!(xml.readNext() == QXmlStreamReader::EndElement && xml.name() == QLatin1String("source"))
                   && !xml.atEnd()) {
                if (xml.isCharacters())
                    source += xml.text();
                else if (xml.isStartElement() && xml.name() == QLatin1String("byte"))
                    source += QChar(xml.attributes().value(QLatin1String("value")).mid(1).toUInt(nullptr, 16));
            }
            messages.append({ context, source });
        }
    }
    return messages;
}

} // namespace

class TestCatalogues : public QObject {
    Q_OBJECT

private slots:
    void tableTranslations_data();
    void tableTranslations();
    void everyCodeTextIsTranslated();
};

// Builds one row per table entry and catalogue, 52 × 3 = 156 rows. Each row carries the catalogue
// path, the context, the unescaped source and the expected text from column 2 + language.
void TestCatalogues::tableTranslations_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    // KESTREL_TEST_DATA is a string macro joined to the literal at compile time. Text mode turns
    // CRLF line endings into plain newlines before the split.
    QFile table(QStringLiteral(KESTREL_TEST_DATA "/kestrelup_catalogue.tsv"));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    // SkipEmptyParts drops the empty piece after the last newline and mid(1) drops the header row,
    // so exactly 52 message rows must remain. Adding or removing a message means updating this
    // count and the per-context counts below.
    const QStringList rows = QString::fromUtf8(table.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    QCOMPARE(rows.size(), 52);
    QMap<QString, int> perContext;
    for (const QString &row : rows) {
        const QStringList fields = row.split(QLatin1Char('\t'));
        // A row holds the context, the source and three translations; a stray tab inside a text
        // changes the count and fails here.
        QCOMPARE(fields.size(), 5);
        ++perContext[fields.at(0)];
        for (int language = 0; language < 3; ++language) {
            const QString catalogue = QString::fromLatin1(Catalogues[language]);
            // Catalogues[language] + 7 skips the seven characters of the ':/lang_' prefix, so a
            // tag reads like "English.qm MainWindow <source>".
            QTest::addRow("%s %s %s", Catalogues[language] + 7, qPrintable(fields.at(0)), qPrintable(fields.at(1)))
                << catalogue << fields.at(0) << unescape(fields.at(1)) << unescape(fields.at(2 + language));
        }
    }
    // The four counts add up to 14 + 22 + 3 + 13 = 52, so they also prove that no row belongs to
    // any other context.
    QCOMPARE(perContext.value(QStringLiteral("MainWindow")), 14);
    QCOMPARE(perContext.value(QStringLiteral("UpgradeSession")), 22);
    QCOMPARE(perContext.value(QStringLiteral("QObject")), 3);
    QCOMPARE(perContext.value(QStringLiteral("QUIWidget")), 13);
}

// Loads the catalogue fresh for each row. translate() returns an empty string for an absent
// message, so a missing entry fails as a mismatch against its expected text.
void TestCatalogues::tableTranslations()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, expected);

    QTranslator translator;
    QVERIFY(translator.load(catalogue));
    // translate() takes the context and the source as C strings, so the source goes in as UTF-8
    // bytes.
    QCOMPARE(translator.translate(qPrintable(context), source.toUtf8().constData()), expected);
}

void TestCatalogues::everyCodeTextIsTranslated()
{
    QTemporaryDir dir;
    const QString extracted = dir.filePath(QStringLiteral("code.ts"));
    // "-locations none" keeps file and line data out of the .ts, "-silent" quiets lupdate, and
    // "-extensions" limits the scan to C++ sources, headers and Designer forms.
    QStringList arguments{ QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                           QStringLiteral("-extensions"), QStringLiteral("cpp,h,ui") };
    // KESTREL_CODE_DIRS lists the source folders separated by '|', and each one becomes its own
    // lupdate argument.
    arguments += QStringLiteral(KESTREL_CODE_DIRS).split(QLatin1Char('|'));
    arguments << QStringLiteral("-ts") << extracted;
    QProcess lupdate;
    lupdate.start(QStringLiteral(KESTREL_LUPDATE), arguments);
    // Waits up to two minutes; a timeout or a non-zero exit fails the test before any parsing.
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);

    const QVector<Message> messages = readTs(extracted);
    // The device row's texts at least; an empty extraction would prove nothing.
    QVERIFY2(messages.size() >= 20, qPrintable(QString::number(messages.size())));

    QStringList missing;
    // Checks every catalogue against every extracted message and collects all the gaps first, so
    // one run reports them all.
    for (const char *catalogue : Catalogues) {
        QTranslator translator;
        QVERIFY(translator.load(QString::fromLatin1(catalogue)));
        for (const Message &message : messages) {
            // catalogue + 2 drops the ':/' resource prefix from the reported name. Line breaks are
            // escaped again so each missing text stays on one report line.
            if (translator.translate(qPrintable(message.context), message.source.toUtf8().constData()).isEmpty())
                missing << QStringLiteral("%1 %2: \"%3\"")
                               .arg(QString::fromLatin1(catalogue + 2), message.context,
                                    QString(message.source)
                                        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
                                        .replace(QLatin1Char('\n'), QLatin1String("\\n")));
        }
    }
    // The full list goes to the log because the QVERIFY2 message carries only the count.
    if (!missing.isEmpty())
        qWarning().noquote() << "Source texts without a finished translation (run "
                                "the kestrel_lupdate target, then translate):\n  "
                + missing.join(QLatin1String("\n  "));
    QVERIFY2(missing.isEmpty(), qPrintable(QString::number(missing.size()) + QStringLiteral(" texts untranslated")));
}

QTEST_GUILESS_MAIN(TestCatalogues)
#include "tst_catalogues.moc"
