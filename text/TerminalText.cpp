/*
 * Builds a copy of the text one UTF-16 unit at a time, keeping line feeds and tabs and spelling
 * every other control out in caret form.
 */
#include "text/TerminalText.h"

QString terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c == '\n' || c == '\t') {
            safe += QChar(c);
        } else if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            continue;
        } else if (c < 0x20 || c == 0x7f) {
            safe += QLatin1Char('^');
            // Flipping bit 0x40 gives the caret letter: 0x01 becomes 'A', and 0x7F becomes '?'.
            safe += QChar(c ^ 0x40);
        } else if (c >= 0x80 && c <= 0x9f) {
            safe += QLatin1String("^[");
            safe += QChar(c - 0x40);
        } else {
            safe += QChar(c);
        }
    }
    return safe;
}
