// The lobby search's C face, in the shapes of ForwardingExports.h: each export checks its handle,
// options, function and out pointers for null, answers a failed check with its kind's fixed value,
// and otherwise calls the lobby component or the search the handle holds.
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbySearch.h"
#include "Platform/ForwardingExports.h"
#include "qnv_lobby.h"

using namespace Zelk::Farlink;

// Options is dereferenced inside the lambda, so the dereference happens only when ForwardResult
// runs the lambda, after the pointers listed behind it have been checked. A pointer the lambda
// uses belongs in that list; OutLobbySearchHandle is there because CreateLobbySearch receives it
// unchanged.
QNV_EResult QNV_Lobby_CreateLobbySearch(QNV_HLobby Handle, const QNV_Lobby_CreateLobbySearchOptions* Options, QNV_HLobbySearch* OutLobbySearchHandle)
{
	FLobbyClient* Lobby = ComponentBehindHandle<FLobbyClient>(Handle);
	return ForwardResult([&] { return Lobby->CreateLobbySearch(*Options, OutLobbySearchHandle); }, Lobby, Options, OutLobbySearchHandle);
}

QNV_EResult QNV_LobbySearch_SetLobbyId(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetLobbyIdOptions* Options)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->SetLobbyId(*Options); }, Search, Options);
}

QNV_EResult QNV_LobbySearch_SetTargetUserId(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetTargetUserIdOptions* Options)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->SetTargetUserId(*Options); }, Search, Options);
}

QNV_EResult QNV_LobbySearch_SetParameter(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetParameterOptions* Options)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->SetParameter(*Options); }, Search, Options);
}

QNV_EResult QNV_LobbySearch_RemoveParameter(QNV_HLobbySearch Handle, const QNV_LobbySearch_RemoveParameterOptions* Options)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->RemoveParameter(*Options); }, Search, Options);
}

QNV_EResult QNV_LobbySearch_SetMaxResults(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetMaxResultsOptions* Options)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->SetMaxResults(*Options); }, Search, Options);
}

// There is no return value, so the outcome can reach the caller only through CompletionDelegate.
// The delegate and ClientData are therefore passed twice: to ForwardAsync, which needs them when a
// check fails, and to Find, which takes them over once the checks pass.
void QNV_LobbySearch_Find(QNV_HLobbySearch Handle, const QNV_LobbySearch_FindOptions* Options, void* ClientData,
	QNV_LobbySearch_OnFindCallback CompletionDelegate)
{
	FLobbySearch* Search = LobbySearchOf(Handle);
	ForwardAsync<QNV_LobbySearch_FindCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Search->Find(*Options, ClientData, CompletionDelegate); }, Search, Options);
}

// The fallback is 0, so a caller cannot tell a null handle or null options from a search without
// results.
uint32_t QNV_LobbySearch_GetSearchResultCount(QNV_HLobbySearch Handle, const QNV_LobbySearch_GetSearchResultCountOptions* Options)
{
	const FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Search->GetSearchResultCount(*Options); }, Search, Options);
}

// The out pointer is in the checked list here, unlike in the setters, because the search writes
// the details handle through it.
QNV_EResult QNV_LobbySearch_CopySearchResultByIndex(QNV_HLobbySearch Handle, const QNV_LobbySearch_CopySearchResultByIndexOptions* Options,
	QNV_HLobbyDetails* OutLobbyDetailsHandle)
{
	const FLobbySearch* Search = LobbySearchOf(Handle);
	return ForwardResult([&] { return Search->CopySearchResultByIndex(*Options, OutLobbyDetailsHandle); }, Search, Options,
		OutLobbyDetailsHandle);
}

// The handle goes straight to ReleaseLobbySearchHandle without a Forward helper, as there is no
// result to give back and no options to check.
void QNV_LobbySearch_Release(QNV_HLobbySearch LobbySearchHandle)
{
	ReleaseLobbySearchHandle(LobbySearchHandle);
}
