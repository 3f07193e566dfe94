// The presence document of the backend service "Presence" and its two operations, response side:
// "SetPresence" and "UnsetPresence" both answer the user's own presence document under "own". The
// Presence component builds and sends the requests; Bind attaches the frame's handlers
// (BackendOperation.h). FPresenceDocument::FromJson also reads the documents that messaging pushes.
// Reading is strict and whole: on failure the document is partial (PerNs empty) and is dropped.
// Plain values; the operations' results arrive on the thread that ticks the platform.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// Texts "online", "dnd", "away", "xa", "offline", read ignoring ASCII case. "offline" is a state of
// the whole document only, never of one namespace.
enum class EPresenceDocumentStatus : uint8
{
	Online = 0,
	DoNotDisturb = 1,
	Away = 2,
	ExtendedAway = 3,
	Offline = 4,
};

struct FPresenceActivity
{
	TMaybe<FString> Value;
};

// One connection of the user in a namespace.
struct FPresenceConnection
{
	TMaybe<FString> Id;
	TMaybe<FJsonStringMap> Props;
};

// The presence of the user in one namespace.
struct FPresenceNamespaceEntry
{
	FString Ns;
	TMaybe<FString> ProductId;
	TMaybe<FString> AppId;
	EPresenceDocumentStatus Status = EPresenceDocumentStatus::Online;
	TMaybe<FPresenceActivity> Activity;
	TMaybe<FJsonStringMap> Props;
	TMaybe<TArray<FPresenceConnection>> Conns;
};

// One user's presence.
struct FPresenceDocument
{
	// The account id as text.
	FString AccountId;
	EPresenceDocumentStatus Status = EPresenceDocumentStatus::Online;
	TArray<FPresenceNamespaceEntry> PerNs;

	// Value must be an object with "accountId", "status" and a "perNs" array; true when all of it
	// was read.
	static bool FromJson(const FJsonVariant& Value, FPresenceDocument& Out);
	// The same read of a tree that only the caller holds, as a parse just made it: its texts and
	// maps of texts are moved out rather than copied (Value is left with emptied texts). A value
	// whose object has another holder is read as the form above reads it. Accepts and refuses
	// exactly what the form above does.
	static bool FromJson(FJsonVariant&& Value, FPresenceDocument& Out);
};

// The body of both operations: Length bytes of UTF-8 whose root object holds the document under
// "own". An empty body, text that is not JSON, a root of another kind and a missing or null "own"
// fail. The parsed tree is dropped on return.
bool ReadOwnPresenceBody(const char* Bytes, int32 Length, FPresenceDocument& Out);

namespace PresenceOperations
{
inline constexpr const TCHAR* ServiceName = u"Presence";

// PATCH and DELETE "/v1/{ns}/{accountId}/presence/{connectionId}"; one holder type for both.
inline constexpr TBackendOperation<THttpResult<FPresenceDocument>> SetPresence{
	ServiceName, u"SetPresence", &ReadBodyUtf8<FPresenceDocument, &ReadOwnPresenceBody>};
inline constexpr TBackendOperation<THttpResult<FPresenceDocument>> UnsetPresence{
	ServiceName, u"UnsetPresence", &ReadBodyUtf8<FPresenceDocument, &ReadOwnPresenceBody>};
} // namespace PresenceOperations
} // namespace Zelk::Farlink
