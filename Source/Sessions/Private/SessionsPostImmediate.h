// FSessionsClient::PostImmediate and ReportImmediate, shared by the sources of the sessions flows:
// a completion of a plain callback-info record (result and client data; the update's texts empty)
// posted for a later tick, doing nothing once the client is gone.
#pragma once

#include "Async/PostedCompletions.h"
#include "Sessions/SessionsClient.h"

#include <cstring>
#include <type_traits>

namespace Zelk::Farlink
{
// TInfo picks the callback record and has to be named by the caller, since no argument reveals it.
// Without a platform there is no queue to post to, and the completion is not called.
template <typename TInfo, typename TCompletion>
void FSessionsClient::PostImmediate(TCompletion Completion, void* ClientData, QNV_EResult Result) const
{
	static_assert(std::is_trivially_copyable_v<TInfo>, "callback-info records are plain C records");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// Only plain values and a weak reference are captured, so a waiting completion does not keep
	// the client alive.
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Completion, ClientData, Result] {
		if (!Weak.Acquire())
		{
			return;
		}
		TInfo Info;
		// Clearing the whole record gives fields not set below a zero value. The assertion above
		// is what permits writing the bytes directly.
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		// The update record also has two texts, which would be null after the clearing; they point
		// at empty literals instead.
		if constexpr (std::is_same_v<TInfo, QNV_Sessions_UpdateSessionCallbackInfo>)
		{
			Info.SessionName = "";
			Info.SessionId = "";
		}
		Completion(&Info);
	}));
}

// Wraps a completion as the report that the flows invoke with a result. Invoking it only posts, so
// a flow that fails at once still answers through the queue, and a retry notice followed by a
// final result makes two posts.
template <typename TInfo, typename TCompletion>
FSessionsClient::FResultReport FSessionsClient::ReportImmediate(TCompletion Completion, void* ClientData) const
{
	return FResultReport([Weak = SelfWeak, Completion, ClientData](QNV_EResult Result) {
		if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
		{
			Self->PostImmediate<TInfo>(Completion, ClientData, Result);
		}
	});
}
} // namespace Zelk::Farlink

#include "Misc/AccountIdRegistry.h"

#include <vector>

namespace Zelk::Farlink
{
template <typename TInfo, typename TCompletion>
void FSessionsClient::PostPlayersCompletion(TCompletion Completion, void* ClientData, QNV_EResult Result, const FModifyPlayersResponse* Lists) const
{
	static_assert(std::is_trivially_copyable_v<TInfo>, "callback-info records are plain C records");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The texts become ids now, while Lists is valid, and the posted callback then owns the
	// vectors.
	const auto Ids = [](const TArray<FString>& Texts) {
		std::vector<QNV_ProductUserId> Out;
		Out.reserve(static_cast<size_t>(Texts.Num()));
		for (const FString& Text : Texts)
		{
			Out.push_back(ProductUserIdFromString(Text));
		}
		return Out;
	};
	std::vector<QNV_ProductUserId> First;
	std::vector<QNV_ProductUserId> Sanctioned;
	if (Lists)
	{
		// A registration yields added and sanctioned players; the other record type yields only
		// the removed ones. With no lists both vectors stay empty.
		if constexpr (std::is_same_v<TInfo, QNV_Sessions_RegisterPlayersCallbackInfo>)
		{
			First = Ids(Lists->addedPlayers);
			Sanctioned = Ids(Lists->sanctionedPlayers);
		}
		else
		{
			First = Ids(Lists->removedPlayers);
		}
	}
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Completion, ClientData, Result, First, Sanctioned] {
		if (!Weak.Acquire())
		{
			return;
		}
		TInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		// The records point at the ids; the callback does not write through them.
		QNV_ProductUserId* FirstIds = First.empty() ? nullptr : const_cast<QNV_ProductUserId*>(First.data());
		if constexpr (std::is_same_v<TInfo, QNV_Sessions_RegisterPlayersCallbackInfo>)
		{
			// The arrays belong to the posted callback, so the application must copy ids it wants
			// to keep. An empty list is given as a null pointer with a count of 0.
			Info.RegisteredPlayers = FirstIds;
			Info.RegisteredPlayersCount = static_cast<uint32_t>(First.size());
			Info.SanctionedPlayers = Sanctioned.empty() ? nullptr : const_cast<QNV_ProductUserId*>(Sanctioned.data());
			Info.SanctionedPlayersCount = static_cast<uint32_t>(Sanctioned.size());
		}
		else
		{
			(void)Sanctioned;
			Info.UnregisteredPlayers = FirstIds;
			Info.UnregisteredPlayersCount = static_cast<uint32_t>(First.size());
		}
		Completion(&Info);
	}));
}

// The counterpart of ReportImmediate for results that carry player lists. The lists are read
// during the call, so the invoker need not keep them afterwards.
template <typename TInfo, typename TCompletion>
FSessionsClient::FPlayersReport FSessionsClient::ReportPlayers(TCompletion Completion, void* ClientData) const
{
	return FPlayersReport([Weak = SelfWeak, Completion, ClientData](QNV_EResult Result, const FModifyPlayersResponse* Lists) {
		if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
		{
			Self->PostPlayersCompletion<TInfo>(Completion, ClientData, Result, Lists);
		}
	});
}
} // namespace Zelk::Farlink
