/*
 * Turns the raw key file into a ReleaseKey: an absent file gives State::None, while any read
 * problem, a blank file or text that is not a minisign key gives State::Refused with the file's
 * path in the reason.
 */
#include "verify/ReleaseKey.h"

#include "verify/ReleaseKeyFile.h"

namespace {

// A key file is a hundred bytes; the parser refuses anything past this anyway.
constexpr int kMaxKeyFile = 16 * 1024;

ReleaseKey refused(ReleaseKey::Problem problem, const QString &path, const QString &what)
{
    ReleaseKey key;
    key.state = ReleaseKey::State::Refused;
    key.problem = problem;
    key.reason = QStringLiteral("the release key %1 %2").arg(path, what);
    return key;
}

} // namespace

ReleaseKey ReleaseKey::load(const QString &path)
{
    // A file past the limit arrives with one byte extra, and the parser then refuses it as too
    // large, giving Malformed.
    const KeyFileRead read = readKeyFile(path, kMaxKeyFile);
    if (read.absent)
        return ReleaseKey();
    if (read.problem != Problem::None)
        return refused(read.problem, path, read.what);
    if (read.text.trimmed().isEmpty())
        return refused(Problem::Empty, path, QStringLiteral("is empty"));
    QString why;
    ReleaseKey key;
    key.key = parseMinisignKey(read.text, &why);
    if (!key.key.isValid())
        return refused(Problem::Malformed, path, QStringLiteral("is not a minisign public key (%1)").arg(why));
    key.state = State::Key;
    return key;
}
