#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

// The wine that runs the Windows flashing programs: a prefix of our own in the user's
// data folder, quiet, and never asking to install Mono or Gecko.
namespace WineEnvironment {

// KESTRELUP_WINEPREFIX when set (tests share one prefix); else dataFolder/wine.
QString prefixPath(const QString &dataFolder);
QMap<QString, QString> variables(const QString &prefix);
// The wine launcher on the PATH, empty when wine is not installed.
QString findWine();
// The prefix has been made (its first preparation takes a while).
bool isPrepared(const QString &prefix);

// Before a flash: the prefix made (firstUse called first, so it can be told), a wine
// server that outlives the flash by a minute and wine's own services started by a
// program of no account. The flashing program then starts none of them, so the flash
// lock and the sleep inhibitor it inherits end with it and not with them.
bool prepare(const QProcessEnvironment &environment, const QString &prefix,
             const std::function<void()> &firstUse);

// The ANSI code page wine gives a program under this locale ("zh_CN.UTF-8"), as a
// codec name: the programs print in it, as they would on Windows.
QByteArray ansiCodecName(const QString &locale);
// The locale a program gets from this environment (LC_ALL, LC_CTYPE, LANG).
QString localeOf(const QProcessEnvironment &environment);

} // namespace WineEnvironment
