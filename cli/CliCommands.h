#pragma once

#include "cli/CommandLine.h"

#include <QStringList>

class Console;

// The commands that need no device and no session, and the refusal of a command line.
namespace CliCommands {

// A command line that was not understood: the reason and the hint on standard error,
// and the error document on standard output when --json was among the arguments. The
// exit status (2).
int refuse(const QStringList &arguments, const CommandLine &line, Console &console);

// kestrelup-cli history: the rows of the data folder's history, as a table or JSON.
// Listing makes no file. The exit status (0).
int history(const CommandLine &line, Console &console);

// kestrelup-cli --version: a line, or {"schema", "program", "version"}.
void programVersion(const QString &version, bool json, Console &console);

} // namespace CliCommands
