// Text from a release server on a terminal: nothing in it may steer the terminal.
#include "text/TerminalText.h"

#include <QtTest>

class TestTerminalText : public QObject
{
    Q_OBJECT

private slots:
    void terminalSafe_data();
    void terminalSafe();
};

void TestTerminalText::terminalSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString esc(QChar(0x1b));
    // Ordinary text passes unchanged, including newlines, tabs and characters outside ASCII.
    QTest::newRow("plain lines and tabs stay") << QStringLiteral("修复\n\tfixes") << QStringLiteral("修复\n\tfixes");
    // The sequence erases the line, returns the cursor and then conceals what follows. Each ESC is
    // shown as ^[ and the CR as ^M, so both the fake message and the hidden word appear literally.
    QTest::newRow("a fake success, then hidden text")
        << esc + QStringLiteral("[2K\rUpgrade Complete!") + esc + QStringLiteral("[8mfailed")
        << QStringLiteral("^[[2K^MUpgrade Complete!^[[8mfailed");
    QTest::newRow("window title") << esc + QStringLiteral("]0;owned") + QChar(0x07) + QStringLiteral("x")
                                   << QStringLiteral("^[]0;owned^Gx");
    QTest::newRow("string terminator") << esc + QStringLiteral("]8;;http://x") + esc + QStringLiteral("\\link")
                                       << QStringLiteral("^[]8;;http://x^[\\link");
    QTest::newRow("lone escape at the end") << QStringLiteral("notes") + esc << QStringLiteral("notes^[");
    // A CR directly followed by LF is a line end and is reduced to a bare LF.
    QTest::newRow("windows line ends") << QStringLiteral("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    // Only a CR followed by LF counts as a line end. Here the first CR and the trailing CR become
    // ^M, and the CR LF pair becomes a newline.
    QTest::newRow("carriage returns not ending a line") << QStringLiteral("a\r\r\nb\r") << QStringLiteral("a^M\nb^M");
    // Caret notation: NUL shows as ^@, 0x08 as ^H, DEL as ^?, and 0x1f as ^_.
    QTest::newRow("other C0, NUL and DEL") << QStringLiteral("a") + QChar(0) + QChar(0x08) + QChar(0x7f) + QChar(0x1f)
                                           << QStringLiteral("a^@^H^?^_");
    // C1 code points are shown as ESC plus the character 0x40 lower. For example, 0x9b becomes
    // ^[[, 0x9d becomes ^[], 0x85 becomes ^[E, 0x80 becomes ^[@ and 0x9f becomes ^[_.
    QTest::newRow("C1 controls: CSI, OSC, NEL") << QString(QChar(0x9b)) + QStringLiteral("2K") + QChar(0x9d)
                                                       + QChar(0x85) + QChar(0x80) + QChar(0x9f)
                                                << QStringLiteral("^[[2K^[]^[E^[@^[_");
    // 0xa0 is the first code point after the C1 range, so it and everything above it stays as it
    // is.
    QTest::newRow("letters past C1 stay") << QStringLiteral("\u00a0é€") << QStringLiteral("\u00a0é€");
}

void TestTerminalText::terminalSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(::terminalSafe(text), shown);
}

QTEST_GUILESS_MAIN(TestTerminalText)
#include "tst_terminal_text.moc"
