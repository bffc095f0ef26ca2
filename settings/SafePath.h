#pragma once

#include <QString>

// One rule for names that come from outside (a release server, an archive, a journal
// on disk) and are joined to a folder of ours: the result stays inside that folder.
namespace SafePath {

// A carriage return or line feed in a name reaches logs and a flashing program's echo
// of its arguments, where it could pass for the program's own words.
bool hasControlCharacter(const QString &text);

// A single file or folder name: not empty, no "." or "..", no separator or drive, no
// control character.
bool isSafeName(const QString &name);

// A relative path that stays inside its folder, with "/" or "\" as separators: not
// absolute, no drive, no ".." that climbs out, no control character. cleaned gets it
// with forward slashes and without "." parts ("" for the folder itself).
bool relativeInside(const QString &path, QString *cleaned = nullptr);

// Like relativeInside, and already in that cleaned form (what we write ourselves).
bool isCleanRelative(const QString &path);

// path (absolute, or relative to folder) names a place inside folder on disk too: its
// text lies below folder, and no link among the parts that exist leads out. With
// followLast the last part counts as well (a file that is opened and written, not
// renamed over).
bool staysInside(const QString &folder, const QString &path, bool followLast);

} // namespace SafePath
