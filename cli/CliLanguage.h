#pragma once

#include <QString>

#include <functional>

// The language kestrelup-cli speaks: the terminal's when it names one of the three,
// since a terminal's user may not share the window's choice.
namespace CliLanguage {

// The catalogue (Language::English and the others) a locale name asks for: en and
// en_US.UTF-8 English, zh_CN Simplified, zh_TW and zh_HK Traditional; a catalogue's own
// name is itself. Empty for anything else (C, POSIX, de_DE).
QString fromName(const QString &name);

// --lang first; else the first of LANGUAGE (a colon-separated list, the first entry
// that names one of the three; left aside under the C locale), LC_ALL, LC_MESSAGES and
// LANG that is set, as gettext reads them, when it names one; else the saved language
// (config.json); else empty (the system's).
QString choose(const QString &option, const std::function<QString(const char *name)> &environment,
               const QString &saved);

} // namespace CliLanguage
