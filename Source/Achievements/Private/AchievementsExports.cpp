// The achievements interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "Achievements/AchievementsClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_achievements.h"

using namespace Zelk::Farlink;

namespace
{
// Turns the opaque C handle back into the client. The exports call this before their null checks
// have run, so the result must go into the forwarder's check list and be dereferenced only inside
// the forwarded lambda.
FAchievementsClient* ClientOf(QNV_HAchievements Handle)
{
	return ComponentBehindHandle<FAchievementsClient>(Handle);
}
} // namespace

void QNV_Achievements_QueryDefinitions(QNV_HAchievements Handle, const QNV_Achievements_QueryDefinitionsOptions* Options, void* ClientData, const QNV_Achievements_OnQueryDefinitionsCompleteCallback CompletionDelegate)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Options is dereferenced inside the lambda and not in the argument list, so the forwarder
	// sees the bare pointer and can turn a null away before it is read. Taking *Options outside
	// the lambda would read it ahead of that check.
	ForwardAsync<QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryDefinitions(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint32_t QNV_Achievements_GetAchievementDefinitionCount(QNV_HAchievements Handle, const QNV_Achievements_GetAchievementDefinitionCountOptions* Options)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// The first argument is the answer to a failed check. A caller that gets 0 therefore can't
	// tell a null handle or null options from a count that really is zero.
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetAchievementDefinitionCount(*Options); }, Client, Options);
}

QNV_EResult QNV_Achievements_CopyAchievementDefinitionV2ByIndex(QNV_HAchievements Handle, const QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions* Options, QNV_Achievements_DefinitionV2** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Out is checked along with the handle and options, so the client method receives a place it
	// can write to. What the caller gets back is otherwise the client's own result code,
	// unchanged.
	return ForwardResult([&] { return Client->CopyAchievementDefinitionV2ByIndex(*Options, Out); }, Client, Options, Out);
}

QNV_EResult QNV_Achievements_CopyAchievementDefinitionV2ByAchievementId(QNV_HAchievements Handle, const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions* Options, QNV_Achievements_DefinitionV2** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyAchievementDefinitionV2ByAchievementId(*Options, Out); }, Client, Options, Out);
}

void QNV_Achievements_QueryPlayerAchievements(QNV_HAchievements Handle, const QNV_Achievements_QueryPlayerAchievementsOptions* Options, void* ClientData, const QNV_Achievements_OnQueryPlayerAchievementsCompleteCallback CompletionDelegate)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// The callback info struct is named explicitly and has to be the one this callback type takes;
	// each asynchronous export pairs its own two.
	ForwardAsync<QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryPlayerAchievements(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint32_t QNV_Achievements_GetPlayerAchievementCount(QNV_HAchievements Handle, const QNV_Achievements_GetPlayerAchievementCountOptions* Options)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Goes to the client method that takes the whole options struct, so that the version and user
	// in it reach the client and are not unpacked here.
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetPlayerAchievementCountApi(*Options); }, Client, Options);
}

QNV_EResult QNV_Achievements_CopyPlayerAchievementByIndex(QNV_HAchievements Handle, const QNV_Achievements_CopyPlayerAchievementByIndexOptions* Options, QNV_Achievements_PlayerAchievement** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyPlayerAchievementByIndex(*Options, Out); }, Client, Options, Out);
}

QNV_EResult QNV_Achievements_CopyPlayerAchievementByAchievementId(QNV_HAchievements Handle, const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions* Options, QNV_Achievements_PlayerAchievement** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyPlayerAchievementByAchievementId(*Options, Out); }, Client, Options, Out);
}

void QNV_Achievements_UnlockAchievements(QNV_HAchievements Handle, const QNV_Achievements_UnlockAchievementsOptions* Options, void* ClientData, const QNV_Achievements_OnUnlockAchievementsCompleteCallback CompletionDelegate)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// The completion is passed twice: to the forwarder, which checks it for null, and to the
	// client, which calls it without a check of its own. ClientData is left out of the check list
	// because null is a valid value that is only handed back to the caller.
	ForwardAsync<QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->UnlockAchievements(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint64_t QNV_Achievements_AddNotifyAchievementsUnlockedV2(QNV_HAchievements Handle, const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options* Options, void* ClientData, const QNV_Achievements_OnAchievementsUnlockedCallbackV2 NotificationFn)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// NotificationFn has to be in the check list: the client stores it unchecked and calls it
	// later, when a message arrives, so a null let through here would fail far from its cause. An
	// id of 0 means that nothing was subscribed.
	return ForwardAddNotify([&] { return Client->AddNotifyAchievementsUnlockedV2(*Options, ClientData, NotificationFn); }, Client, Options, NotificationFn);
}

QNV_EResult QNV_Achievements_CopyAchievementDefinitionByIndex(QNV_HAchievements Handle, const QNV_Achievements_CopyAchievementDefinitionByIndexOptions* Options, QNV_Achievements_Definition** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Fills the older Definition struct, while the V2 export fills DefinitionV2. The two go to
	// different client methods, and their out pointers are not interchangeable.
	return ForwardResult([&] { return Client->CopyAchievementDefinitionByIndex(*Options, Out); }, Client, Options, Out);
}

QNV_EResult QNV_Achievements_CopyAchievementDefinitionByAchievementId(QNV_HAchievements Handle, const QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions* Options, QNV_Achievements_Definition** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyAchievementDefinitionByAchievementId(*Options, Out); }, Client, Options, Out);
}

uint32_t QNV_Achievements_GetUnlockedAchievementCount(QNV_HAchievements Handle, const QNV_Achievements_GetUnlockedAchievementCountOptions* Options)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Counts the list filled by pushed unlock messages, not the result of a player achievements
	// query, so 0 is also the normal answer before the first message.
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetUnlockedAchievementCountApi(*Options); }, Client, Options);
}

QNV_EResult QNV_Achievements_CopyUnlockedAchievementByIndex(QNV_HAchievements Handle, const QNV_Achievements_CopyUnlockedAchievementByIndexOptions* Options, QNV_Achievements_UnlockedAchievement** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// The client sets *Out to null as its first write, with no check of Out itself, and so depends
	// on Out being in this list.
	return ForwardResult([&] { return Client->CopyUnlockedAchievementByIndex(*Options, Out); }, Client, Options, Out);
}

QNV_EResult QNV_Achievements_CopyUnlockedAchievementByAchievementId(QNV_HAchievements Handle, const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions* Options, QNV_Achievements_UnlockedAchievement** Out)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Only the Options pointer is checked here. The id string inside it is a separate pointer,
	// which the client tests itself and answers with QNV_InvalidParameters when it is null.
	return ForwardResult([&] { return Client->CopyUnlockedAchievementByAchievementId(*Options, Out); }, Client, Options, Out);
}

uint64_t QNV_Achievements_AddNotifyAchievementsUnlocked(QNV_HAchievements Handle, const QNV_Achievements_AddNotifyAchievementsUnlockedOptions* Options, void* ClientData, const QNV_Achievements_OnAchievementsUnlockedCallback NotificationFn)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// Adds to the same broadcast as the V2 export, but with a callback of another shape: one call
	// for a whole message instead of one for each achievement.
	return ForwardAddNotify([&] { return Client->AddNotifyAchievementsUnlocked(*Options, ClientData, NotificationFn); }, Client, Options, NotificationFn);
}

void QNV_Achievements_RemoveNotifyAchievementsUnlocked(QNV_HAchievements Handle, uint64_t InId)
{
	FAchievementsClient* Client = ClientOf(Handle);
	// There are no options or result, so the handle is the only thing checked, and a null one ends
	// the call silently. The id is passed on as it came.
	ForwardVoid([&] { Client->RemoveNotifyAchievementsUnlocked(InId); }, Client);
}
