// The application's completions of the Connect operations that answer {ResultCode, ClientData} or
// {ResultCode, ClientData, LocalUserId}: posted to the completion queue, so that they reach the
// application on the ticking thread during a later tick, and dropped when the platform is gone.
#pragma once

#include "Async/PostedCompletions.h"
#include "Platform/PlatformInterface.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <cstring>

namespace Zelk::Farlink
{
template <typename TInfo, typename TCompletion>
void PostConnectCompletion(
	const TStrongPtr<IPlatformInterface>& Platform, TCompletion Completion, void* ClientData, QNV_EResult Result, QNV_ProductUserId UserId = nullptr)
{
	if (!Platform || !Completion)
	{
		return;
	}
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result, UserId]() {
		TInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		if constexpr (requires { Info.LocalUserId; })
		{
			Info.LocalUserId = UserId;
		}
		else
		{
			(void)UserId;
		}
		Completion(&Info);
	});
}
} // namespace Zelk::Farlink
