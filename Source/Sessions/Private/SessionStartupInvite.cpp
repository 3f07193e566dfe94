/*
 * Recognises startup invites of the single type matchmakinginvite by passing that constant to the
 * shared startup invite checks.
 */
#include "Sessions/SessionStartupInvite.h"

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* SessionInviteType = u"matchmakinginvite";
} // namespace

bool IsSessionInviteType(const FString& Type)
{
	return IsStartupInviteType(Type, SessionInviteType);
}

bool FSessionCommandlineInvite::IsValid() const
{
	return IsCompleteOfType(SessionInviteType);
}
} // namespace Zelk::Farlink
