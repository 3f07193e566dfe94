// Posting a call of an application's callback with a callback-info record that holds only a result
// code and the caller's client data (every other field zero or null), for the Auth operations that
// end before any backend work.
#pragma once

#include "Async/PostedCompletions.h"
#include "Platform/PlatformInterface.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

#include <cstring>
#include <type_traits>

namespace Zelk::Farlink
{
// Posts Completion(&Info) with Info {Result, ClientData, zeros} to the platform's completion-callback
// queue; nothing when the platform is gone.
template <typename TInfo, typename TCompletion>
void PostResultOnly(const TStrongPtr<IPlatformInterface>& Platform, TCompletion Completion, void* ClientData, QNV_EResult Result)
{
	static_assert(std::is_trivially_copyable_v<TInfo>, "callback-info records are plain C records");
	if (!Platform)
	{
		return;
	}
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result]() {
		TInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Completion(&Info);
	});
}
} // namespace Zelk::Farlink
