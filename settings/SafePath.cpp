#include "settings/SafePath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace SafePath {

namespace {

bool startsWithDrive(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).unicode() < 0x80 && path.at(0).isLetter();
}

bool below(const QString &inner, const QString &outer)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return inner.compare(outer, cs) == 0
        || (inner.startsWith(outer, cs) && (outer.endsWith(QLatin1Char('/')) || inner.at(outer.size()) == QLatin1Char('/')));
}

} // namespace

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'))
        && !hasControlCharacter(name);
}

bool relativeInside(const QString &path, QString *cleaned)
{
    if (hasControlCharacter(path))
        return false;
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (slashed.startsWith(QLatin1Char('/')) || startsWithDrive(slashed))
        return false;
    const QString clean = QDir::cleanPath(slashed);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return false;
    if (cleaned)
        *cleaned = clean == QLatin1String(".") ? QString() : clean;
    return true;
}

bool isCleanRelative(const QString &path)
{
    QString clean;
    return !path.isEmpty() && !path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char(':'))
        && relativeInside(path, &clean) && clean == path;
}

bool staysInside(const QString &folder, const QString &path, bool followLast)
{
    if (folder.isEmpty() || path.isEmpty() || hasControlCharacter(path))
        return false;
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString full = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    if (!below(full, root) || full == root)
        return false;
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;
    // The deepest part that exists decides where the rest goes: a link there leads
    // wherever it points.
    QString probe = followLast ? full : QFileInfo(full).absolutePath();
    while (!QFileInfo(probe).exists() && !QFileInfo(probe).isSymLink() && below(probe, root) && probe != root)
        probe = QFileInfo(probe).absolutePath();
    if (QFileInfo(probe).isSymLink() && !QFileInfo(probe).exists())
        return false;  // a dangling link: where it would lead is not known
    const QString real = QFileInfo(probe).canonicalFilePath();
    return !real.isEmpty() && below(real, realRoot);
}

} // namespace SafePath
