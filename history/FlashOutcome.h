#pragma once

#include <QString>

#include <optional>

// How a flash ended, as kept in the history. A flash that the flashing program reports
// as done is only proven by the version the device reports once it has restarted.
enum class FlashOutcome {
    Running,      // written before the flashing program starts
    Confirmed,    // the device came back with the version that was flashed
    NotTaken,     // the device came back still running the version from before
    Unconfirmed,  // the device has not come back (yet); settled when next seen
    Different,    // the device came back with a version that proves neither
    Failed,       // the flashing program reported a failure, or could not start
    Interrupted,  // found still running when no flash held the lock: cut off
};

enum class FlashSource { Local, Network };

// "running", "confirmed", "not-taken", "unconfirmed", "different", "failed", "interrupted".
QString flashOutcomeName(FlashOutcome outcome);
// False, and outcome untouched, for a name that is none of the above.
bool flashOutcomeFromName(const QString &name, FlashOutcome &outcome);
// "local", "network".
QString flashSourceName(FlashSource source);
bool flashSourceFromName(const QString &name, FlashSource &source);

// Versions as devices and the release server write them: "V1.05 " and "1.05" are one.
// Trims, then drops one leading "V" or "v".
QString normalizedVersion(const QString &version);

// The outcome of a flash the flashing program reported as done, from what the device
// reports after its restart. `after` is empty (nullopt) when the device did not come back.
// `expected` is the release's version for a network upgrade and empty for a local file,
// whose version is not known. Versions are compared after normalizedVersion().
//
//  - not back, or back without a readable version           -> Unconfirmed
//  - expected known: after == expected                       -> Confirmed
//                    after == before (known, != expected)    -> NotTaken
//                    anything else                           -> Different
//  - expected unknown (local file):
//                    after differs from a known before       -> Confirmed (new firmware runs)
//                    after == before, or before unknown      -> Different (the same version
//                      may have been flashed again on purpose, so it is not told as not taken)
FlashOutcome classifyFlash(const QString &before, const QString &expected, const std::optional<QString> &after);

// The same for a flash settled later, by a process that may not have seen the device
// restart. Only a device seen to leave and come back can prove that the update did not
// take: without that, a version that proves neither way (the old one, or a local file's
// same one) leaves the flash Unconfirmed rather than NotTaken or Different.
FlashOutcome classifySeen(const QString &before, const QString &expected, const QString &after, bool seenLeaving);
