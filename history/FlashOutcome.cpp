/*
 * Converts outcomes and sources to and from their text names, normalizes version strings, and
 * decides how a finished flash ended. classifyFlash compares the before, expected and after
 * versions once all three are normalized. classifySeen runs the same comparison, then demotes a
 * verdict that only a device seen to restart could prove. Outcome names come from a single table,
 * so both directions of the conversion always agree.
 */
#include "history/FlashOutcome.h"

namespace {

struct OutcomeName
{
    FlashOutcome outcome;
    const char *name;
};

// Both flashOutcomeName and flashOutcomeFromName scan this table, so renaming an entry changes the
// text that is produced and the text that is accepted, together.
constexpr OutcomeName outcomeNames[] = {
    {FlashOutcome::Running, "running"},
    {FlashOutcome::Confirmed, "confirmed"},
    {FlashOutcome::NotTaken, "not-taken"},
    {FlashOutcome::Unconfirmed, "unconfirmed"},
    {FlashOutcome::Different, "different"},
    {FlashOutcome::Failed, "failed"},
    {FlashOutcome::Interrupted, "interrupted"},
};

} // namespace

// An enum value that is missing from the table gives an empty string.
QString flashOutcomeName(FlashOutcome outcome)
{
    for (const OutcomeName &entry : outcomeNames) {
        if (entry.outcome == outcome)
            return QLatin1String(entry.name);
    }
    return QString();
}

// The match is exact and case-sensitive: "Confirmed" fails and leaves outcome as it was.
bool flashOutcomeFromName(const QString &name, FlashOutcome &outcome)
{
    for (const OutcomeName &entry : outcomeNames) {
        if (name == QLatin1String(entry.name)) {
            outcome = entry.outcome;
            return true;
        }
    }
    return false;
}

QString flashSourceName(FlashSource source)
{
    // Every value other than Network is written as "local".
    return source == FlashSource::Network ? QStringLiteral("network") : QStringLiteral("local");
}

bool flashSourceFromName(const QString &name, FlashSource &source)
{
    if (name == QLatin1String("network"))
        source = FlashSource::Network;
    else if (name == QLatin1String("local"))
        source = FlashSource::Local;
    else
        return false;
    return true;
}

QString normalizedVersion(const QString &version)
{
    QString trimmed = version.trimmed();
    // Only one letter is dropped: " vV1.05" becomes "V1.05".
    if (trimmed.startsWith(QLatin1Char('V')) || trimmed.startsWith(QLatin1Char('v')))
        trimmed.remove(0, 1);
    return trimmed;
}

// Example: before "V1.04", expected "1.05", after "v1.05 " gives Confirmed. An after of "1.04"
// gives NotTaken, and an after of "1.06" gives Different.
FlashOutcome classifyFlash(const QString &before, const QString &expected, const std::optional<QString> &after)
{
    if (!after)
        return FlashOutcome::Unconfirmed;
    const QString now = normalizedVersion(*after);
    // Back, but nothing to compare: the next sighting may read it.
    if (now.isEmpty())
        return FlashOutcome::Unconfirmed;
    const QString was = normalizedVersion(before);
    const QString wanted = normalizedVersion(expected);

    if (!wanted.isEmpty()) {
        if (now == wanted)
            return FlashOutcome::Confirmed;
        if (!was.isEmpty() && now == was)
            return FlashOutcome::NotTaken;
        return FlashOutcome::Different;
    }
    // For a local file: before "1.04" and after "1.05" gives Confirmed. After "1.04", or an empty
    // before, gives Different.
    if (!was.isEmpty() && now != was)
        return FlashOutcome::Confirmed;
    return FlashOutcome::Different;
}

// Here after always holds a value, so an empty or blank after gives Unconfirmed.
FlashOutcome classifySeen(const QString &before, const QString &expected, const QString &after, bool seenLeaving)
{
    const FlashOutcome outcome = classifyFlash(before, expected, after);
    if (seenLeaving)
        return outcome;
    const bool unchanged = normalizedVersion(after) == normalizedVersion(before);
    // Different with an unchanged version happens only for a local file flashed with its own
    // version. Example: before "1.04", expected "", after "1.04", and not seen leaving, gives
    // Unconfirmed.
    if (outcome == FlashOutcome::NotTaken || (outcome == FlashOutcome::Different && unchanged))
        return FlashOutcome::Unconfirmed;
    return outcome;
}
