// The parameters a game process was started with by whoever launched it to act on an invite (the
// custom invite, later a lobby's or a session's), read from its environment. The environment
// belongs to whoever started the process, so a process that runs with raised privileges reads none
// of them: what they say is never trusted beyond what a launcher of the game may say. Any thread.
#pragma once

#include "String/FString.h"

namespace Zelk::Farlink
{
// The variable's value; empty when it is unset, or when the process runs with privileges its
// launcher did not have.
FString ReadStartupParameter(const TCHAR* Name);
} // namespace Zelk::Farlink
