/*
 * Chooses which of the three message catalogues the console program uses. fromName reduces a
 * locale or catalogue name to a catalogue name, or to empty. choose applies the precedence: the
 * option first, then the environment variables in gettext's order, then the saved language.
 */
#include "cli/CliLanguage.h"

#include "settings/Language.h"

#include <QStringList>

namespace CliLanguage {

QString fromName(const QString &name)
{
    // The exact name of a catalogue passes through unchanged.
    for (const char *catalogue : {Language::English, Language::SimChinese, Language::TraChinese}) {
        if (name == QString::fromUtf8(catalogue))
            return name;
    }
    // ll_CC.encoding@modifier
    const QString locale = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // For example, "zh_TW.UTF-8@x" becomes locale "zh_TW", language "zh" and territory "TW".
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    const QString territory = locale.section(QLatin1Char('_'), 1);
    if (language == QLatin1String("en"))
        return QString::fromUtf8(Language::English);
    // Bare "zh" and other territories such as zh_SG give empty.
    if (language != QLatin1String("zh"))
        return QString();
    if (territory == QLatin1String("CN"))
        return QString::fromUtf8(Language::SimChinese);
    if (territory == QLatin1String("TW") || territory == QLatin1String("HK"))
        return QString::fromUtf8(Language::TraChinese);
    return QString();
}

QString choose(const QString &option, const std::function<QString(const char *name)> &environment,
               const QString &saved)
{
    // An option that parse accepted has already passed fromName, so it does not come back empty.
    if (!option.isEmpty())
        return fromName(option);
    // gettext leaves LANGUAGE aside when the locale is C: the program speaks its own.
    QString locale;
    // The first non-empty of these is the effective locale, used only for the C test below.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (locale.isEmpty())
            locale = environment(variable);
    }
    const QString base = locale.section(QLatin1Char('.'), 0, 0);
    // Only the part before the encoding is compared, so C.UTF-8 also counts as the plain locale.
    const bool plainLocale = base == QLatin1String("C") || base == QLatin1String("POSIX");
    for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = environment(variable);
        // LANGUAGE is skipped under C or POSIX, and unset variables are passed over without ending
        // the search.
        if (value.isEmpty() || (plainLocale && qstrcmp(variable, "LANGUAGE") == 0))
            continue;
        const QStringList names = qstrcmp(variable, "LANGUAGE") == 0 ? value.split(QLatin1Char(':')) : QStringList{value};
        for (const QString &name : names) {
            const QString language = fromName(name);
            if (!language.isEmpty())
                return language;
        }
        // The first one set decides, as gettext has it: a terminal in German speaks
        // none of ours, and the saved one follows.
        if (qstrcmp(variable, "LANGUAGE") != 0)
            break;
    }
    // An empty saved value leaves the choice to the system.
    return saved;
}

} // namespace CliLanguage
