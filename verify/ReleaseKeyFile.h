#pragma once

#include "verify/ReleaseKey.h"

#include <QByteArray>
#include <QString>

// The bytes of the key file at path itself: a link is never followed, and a file that
// is not there is told apart from one that cannot be looked at. One file per system.
struct KeyFileRead
{
    bool absent = false;
    ReleaseKey::Problem problem = ReleaseKey::Problem::None;
    QString what; // the problem in words, after the file's name
    QByteArray text;
};
KeyFileRead readKeyFile(const QString &path, int maxBytes);
