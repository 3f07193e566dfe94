// The session invite a launcher hands the game at start-up (read with ReadStartupInvite): only a
// complete "matchmakinginvite" is the sessions client's; the lobby client takes its own type.
// Pure functions; any thread.
#pragma once

#include "Platform/StartupInvite.h"

namespace Zelk::Farlink
{
struct FSessionCommandlineInvite : FStartupInviteParameters
{
	// Every id present and valid, the payload's invite id set, and the type "matchmakinginvite"
	// exactly.
	bool IsValid() const;
};

// Type is "matchmakinginvite", letter case included.
bool IsSessionInviteType(const FString& Type);
} // namespace Zelk::Farlink
