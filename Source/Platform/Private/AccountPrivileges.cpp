/*
 * Answers permission, privilege and block questions with fixed replies that depend on none of the
 * arguments: no permission, success, and not blocked.
 */
#include "Platform/PlatformComponent.h"

#include <utility>

namespace Zelk::Farlink
{
bool HasAccountPermission(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId User, uint32 Mask)
{
	(void)Platform;
	(void)User;
	(void)Mask;
	return false;
}

void CheckIntegratedPlatformPrivilege(
	const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId User, uint32 Privilege, TCallable<void(QNV_EResult)>&& Completion)
{
	(void)Platform;
	(void)User;
	(void)Privilege;
	// The callable moves into a local, so the caller's one is spent, and it runs before this
	// function returns; an unset one is skipped.
	const TCallable<void(QNV_EResult)> Call = std::move(Completion);
	if (Call.IsSet())
	{
		Call.Invoke(QNV_Success);
	}
}

void QueryIntegratedPlatformBlockStatus(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId LocalUser,
	QNV_ProductUserId Target, int32 PlatformType, TCallable<void(bool)>&& Completion)
{
	(void)Platform;
	(void)LocalUser;
	(void)Target;
	(void)PlatformType;
	const TCallable<void(bool)> Call = std::move(Completion);
	if (Call.IsSet())
	{
		Call.Invoke(false);
	}
}
} // namespace Zelk::Farlink
