#pragma once

#include "verify/Minisign.h"

#include <QString>

// The release key of an installation (setting/release.pub in the program folder). Only a
// file that is not there at all turns signatures off: anything else that is not a
// readable key refuses, so a broken or planted file can never switch the checks off.
struct ReleaseKey
{
    enum class State { None, Key, Refused };
    enum class Problem { None, Link, Folder, NotAFile, Unreadable, Empty, Malformed };

    State state = State::None;
    Problem problem = Problem::None;
    MinisignKey key;  // valid when state is Key
    QString reason;   // when refused: what is wrong, naming the file

    // Looks at path itself, not at what a link points to.
    static ReleaseKey load(const QString &path);
};
