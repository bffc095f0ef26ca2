#pragma once

#include <QString>

// Text from outside (a release server's notes, names and messages) made safe to print
// on a terminal: it may move no cursor, clear no line and hide nothing that follows.
// Line feeds and tabs stay. A carriage return right before a line feed is dropped
// (the line end stays); every other control character is shown in caret notation:
// C0 as ^@ … ^_ (ESC as ^[, CR as ^M), DEL as ^?, and a C1 character as the ESC
// sequence it stands for (U+009B, CSI, as ^[[). An escape sequence thus loses its
// ESC and shows as plain text ("ESC[2K" as "^[[2K").
QString terminalSafe(const QString &text);
