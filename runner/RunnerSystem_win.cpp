/*
 * On Windows no signals are ignored, and the user comes from USERNAME.
 */
#include "RunnerSystem.h"

#include <QtGlobal>

namespace RunnerSystem {

void ignoreFrontEndSignals()
{
}

QString userName()
{
    return qEnvironmentVariable("USERNAME");
}

} // namespace RunnerSystem
