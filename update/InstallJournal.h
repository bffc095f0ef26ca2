#pragma once

#include "settings/AppConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// An update's swap of files over the program folder, made all-or-nothing across a
// crash or a power cut. The updater stages the new files in a staging folder inside
// the program folder, writes this journal there, and only then starts renaming. At
// the next start of any program of the suite, a journal left behind is finished when
// every new file is still at hand, and otherwise undone from the backups.
//
// Staging folder layout: new/<path> the staged files, old/<path> the replaced ones,
// journal.json the list below.
namespace InstallJournal {

struct File
{
    QString path;  // relative to the program folder, with forward slashes
    qint64 size = 0;
    QByteArray sha256;  // hexadecimal
    bool existed = false;  // a file stood there before the update
};

struct Journal
{
    QStringList folders;  // created by the update, parents first
    QVector<File> files;
    // The configuration written as the last step (empty path: none), so that the
    // version recorded changes only once every file is in place.
    QString configPath;
    AppConfig config;
};

// ".update-staging-": staging folders are this prefix and a random suffix.
QString stagingPrefix();

// ".refused": a staging folder whose journal leads outside the program folder is
// renamed with it and left alone.
QString refusedSuffix();

// Writes the journal into the staging folder so that it is either whole on disk or absent.
bool write(const QString &stagingDir, const Journal &journal);

enum class Reading {
    Read,
    Damaged,  // missing or unreadable
    Refused,  // names a path outside programDir (refused gets it)
};
// Every path of the journal must stay inside programDir, by its text and on disk: a
// journal is a file anyone who can write the folder can plant.
Reading read(const QString &programDir, const QString &stagingDir, Journal &journal, QString *refused = nullptr);

// Puts every staged file in place (backing up what it replaces), writes the
// configuration, then drops the journal and the staging folder. Picks up where an
// earlier run stopped. False when a step failed; the caller then rolls back.
bool complete(const QString &programDir, const QString &stagingDir, const Journal &journal);
// Puts every backup back, removes what the update added, and the staging folder.
// False when a file could not be restored (its reason is logged).
bool rollBack(const QString &programDir, const QString &stagingDir, const Journal &journal);

// A step of the swap (staged file, journal, folder, rename, configuration, clean-up).
void step();
// Called with the number of each step passed; tests stop the process there, as a
// power cut would. The programs set none.
using StepHook = void (*)(int step);
void setStepHook(StepHook hook);

struct Recovery
{
    enum Kind { Nothing, Completed, RolledBack, Failed };
    Kind kind = Nothing;
    QStringList messages;  // for the log
};

// Finishes or undoes an update cut off in programDir; leftover staging folders go.
Recovery recover(const QString &programDir);

} // namespace InstallJournal

// The first thing each program of the suite does at start: recovers the program
// folder from an update that was cut off. Its messages are logged by logUpdateRecovery
// once the program's log is open.
InstallJournal::Recovery recoverInterruptedUpdate();
void logUpdateRecovery(const InstallJournal::Recovery &recovery);
