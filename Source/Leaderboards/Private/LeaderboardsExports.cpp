// The leaderboards interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "Leaderboards/LeaderboardsClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_leaderboards.h"

using namespace Zelk::Farlink;

namespace
{
// Turns the opaque handle into the component pointer. The exports pass the result to their
// forwarding helper for the null check and do not use it before that.
FLeaderboardsClient* ClientOf(QNV_HLeaderboards Handle)
{
	return ComponentBehindHandle<FLeaderboardsClient>(Handle);
}
} // namespace

// The callback is passed twice: to the helper, which uses it with ClientData to answer a failed
// check, and to the component, which uses it for the query's own outcome.
void QNV_Leaderboards_QueryLeaderboardDefinitions(QNV_HLeaderboards Handle, const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions* Options,
	void* ClientData, const QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallback CompletionDelegate)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	// Options is dereferenced only inside the lambda, so nothing reads through it until the helper
	// has checked it. The lambda captures by reference and so must run before this function
	// returns.
	ForwardAsync<QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryLeaderboardDefinitions(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// A failed check answers 0, which the application cannot tell from an empty cache.
uint32_t QNV_Leaderboards_GetLeaderboardDefinitionCount(QNV_HLeaderboards Handle, const QNV_Leaderboards_GetLeaderboardDefinitionCountOptions* Options)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetLeaderboardDefinitionCount(*Options); }, Client, Options);
}

// Gives the application a definition that it owns.
QNV_EResult QNV_Leaderboards_CopyLeaderboardDefinitionByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions* Options, QNV_Leaderboards_Definition** OutLeaderboardDefinition)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	// The out pointer is among the checked arguments because the component's first act is to write
	// null through it.
	return ForwardResult([&] { return Client->CopyLeaderboardDefinitionByIndex(*Options, OutLeaderboardDefinition); }, Client, Options,
		OutLeaderboardDefinition);
}

// Only the pointers are checked at this level; a null or empty LeaderboardId inside Options is
// refused by the component.
QNV_EResult QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions* Options, QNV_Leaderboards_Definition** OutLeaderboardDefinition)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyLeaderboardDefinitionByLeaderboardId(*Options, OutLeaderboardDefinition); }, Client,
		Options, OutLeaderboardDefinition);
}

// The names fetched from Connect are part of this query, so the callback comes after both the
// ranks and the names have been answered or one of them has failed.
void QNV_Leaderboards_QueryLeaderboardRanks(QNV_HLeaderboards Handle, const QNV_Leaderboards_QueryLeaderboardRanksOptions* Options,
	void* ClientData, const QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallback CompletionDelegate)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryLeaderboardRanks(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Counts the records kept from the last ranks answer, which can be fewer than the players the
// service returned, since those with invalid ids are dropped.
uint32_t QNV_Leaderboards_GetLeaderboardRecordCount(QNV_HLeaderboards Handle, const QNV_Leaderboards_GetLeaderboardRecordCountOptions* Options)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetLeaderboardRecordCount(*Options); }, Client, Options);
}

// When a pointer check fails, the component is not called, so its clearing of the out pointer does
// not happen either.
QNV_EResult QNV_Leaderboards_CopyLeaderboardRecordByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions* Options, QNV_Leaderboards_LeaderboardRecord** OutLeaderboardRecord)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyLeaderboardRecordByIndex(*Options, OutLeaderboardRecord); }, Client, Options,
		OutLeaderboardRecord);
}

// Finds a user only among the cached records; it sends no query, so QNV_NotFound can also mean
// that no ranks have been fetched yet.
QNV_EResult QNV_Leaderboards_CopyLeaderboardRecordByUserId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions* Options, QNV_Leaderboards_LeaderboardRecord** OutLeaderboardRecord)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyLeaderboardRecordByUserId(*Options, OutLeaderboardRecord); }, Client, Options,
		OutLeaderboardRecord);
}

// The arrays inside Options have to stay valid only during this call, because the component copies
// their elements before handing the query on.
void QNV_Leaderboards_QueryLeaderboardUserScores(QNV_HLeaderboards Handle, const QNV_Leaderboards_QueryLeaderboardUserScoresOptions* Options,
	void* ClientData, const QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallback CompletionDelegate)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryLeaderboardUserScores(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// As with the other counts, 0 is also the answer to a null handle or null options.
uint32_t QNV_Leaderboards_GetLeaderboardUserScoreCount(QNV_HLeaderboards Handle, const QNV_Leaderboards_GetLeaderboardUserScoreCountOptions* Options)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetLeaderboardUserScoreCount(*Options); }, Client, Options);
}

// The forwarding order matters: the handle, options and out pointer are checked before the lambda
// uses any of them.
QNV_EResult QNV_Leaderboards_CopyLeaderboardUserScoreByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions* Options, QNV_Leaderboards_LeaderboardUserScore** OutLeaderboardUserScore)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyLeaderboardUserScoreByIndex(*Options, OutLeaderboardUserScore); }, Client, Options,
		OutLeaderboardUserScore);
}

// Follows the same pattern as the lookup by index, with the choice of score left to the component
// and its result code returned unchanged.
QNV_EResult QNV_Leaderboards_CopyLeaderboardUserScoreByUserId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions* Options, QNV_Leaderboards_LeaderboardUserScore** OutLeaderboardUserScore)
{
	FLeaderboardsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyLeaderboardUserScoreByUserId(*Options, OutLeaderboardUserScore); }, Client, Options,
		OutLeaderboardUserScore);
}
