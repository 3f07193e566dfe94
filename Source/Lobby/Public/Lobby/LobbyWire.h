// The lobby service's messages on the lobby WebSocket. Every message is one text frame holding one
// condensed JSON object. A request is {"name", "requestId", "payload"}; the service answers each with
// one response that repeats the request id: "success" (payload not read), "lobbyinfo" (payload is
// the lobby document) or "error" ({"statusCode", "errorCode", "errorMessage"}). Messages without a
// request id are pushed notifications, dispatched by name.
//
// Request objects are plain values built and written on the ticking thread; the readers here are
// pure functions of their input.
#pragma once

#include "Backend/LobbyDocument.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

class FJsonWriter;

namespace Zelk::Farlink
{
// What a request completes with when the service answered with the form it expects.
class FLobbyResponse
{
public:
	virtual ~FLobbyResponse() = default;
	virtual QNV_EResult GetResult() const = 0;
};

// "success": nothing more is read.
class FLobbySuccessResponse final : public FLobbyResponse
{
public:
	QNV_EResult GetResult() const override { return QNV_Success; }
};

// "lobbyinfo": the lobby document; a document without a lobby id is no success.
class FLobbyInfoResponse final : public FLobbyResponse
{
public:
	QNV_EResult GetResult() const override { return Document.PublicData.Id.IsEmpty() ? QNV_UnexpectedError : QNV_Success; }

	Lobby::Schema::FLobbyInfoFrame Document;
};

// Alternative 0 the response, alternative 1 the failure.
using FLobbyResponseOrResult = TOneOf<TStrongPtr<FLobbyResponse>, QNV_EResult>;

// The outcome's result: the response's own, or the failure.
inline QNV_EResult ResultOf(const FLobbyResponseOrResult& Outcome)
{
	return Outcome.ActiveIndex() == 0 ? (*Outcome.GetIf<0>())->GetResult() : *Outcome.GetIf<1>();
}

// The response form a request accepts.
enum class ELobbyResponseForm : uint8
{
	Success = 0,
	LobbyInfo = 1,
};

// The base of every request. Name and RequestId are set at construction; the id stays the same
// when the request is sent again.
class FLobbyRequest
{
public:
	virtual ~FLobbyRequest() = default;

	// Whether the connection sends the request again after it reconnected.
	virtual bool ShouldResendAfterReconnect() const { return bResendAfterReconnect; }
	// The response object when ResponseName (compared ignoring ASCII case) names the form this
	// request accepts and, for "lobbyinfo", the "payload" reads as a lobby document; else empty.
	virtual TStrongPtr<FLobbyResponse> ParseResponse(const FString& ResponseName, const FJsonObject& Message) const;

	// The envelope, condensed: "name", "requestId", then "payload" with the members in wire order.
	FString ToJson() const;

	FString Name;
	FString RequestId;
	ELobbyResponseForm ResponseForm;

protected:
	FLobbyRequest(const TCHAR* InName, ELobbyResponseForm InForm, bool bInResend);
	virtual void WritePayload(FJsonWriter& Writer) const = 0;

	bool bResendAfterReconnect;
};

// A fresh request id: 16 random bytes as URL-safe Base64 without padding, 22 characters.
FString MakeLobbyRequestId();

// One class per request name. Members are written in the order declared; a TMaybe member only
// when set; a lock the client does not hold goes out as the empty text where it is not optional.
// Documents that other code composes ("options", "lobbyData", "memberData", "data") are written as
// they are held.
class FLobbyCreateRequest final : public FLobbyRequest
{
public:
	FLobbyCreateRequest() : FLobbyRequest(u"create", ELobbyResponseForm::LobbyInfo, true) {}
	TMaybe<FString> LobbyId;
	TMaybe<FString> Lock;
	FJsonVariant Options;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyJoinRequest final : public FLobbyRequest
{
public:
	// The join that restores a lobby after a reconnect is not sent again by the connection: the
	// restore decides itself.
	explicit FLobbyJoinRequest(bool bResend = true) : FLobbyRequest(u"join", ELobbyResponseForm::LobbyInfo, bResend) {}
	TMaybe<FString> Lock;
	FString LobbyId;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyLeaveRequest final : public FLobbyRequest
{
public:
	FLobbyLeaveRequest() : FLobbyRequest(u"leave", ELobbyResponseForm::Success, false) {}
	FString LobbyId;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyDeleteRequest final : public FLobbyRequest
{
public:
	FLobbyDeleteRequest() : FLobbyRequest(u"delete", ELobbyResponseForm::Success, true) {}
	FString Lock;
	FString LobbyId;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyHeartbeatRequest final : public FLobbyRequest
{
public:
	FLobbyHeartbeatRequest() : FLobbyRequest(u"heartbeat", ELobbyResponseForm::Success, false) {}
	TMaybe<FString> Lock;
	FString LobbyId;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyRecoverRequest final : public FLobbyRequest
{
public:
	FLobbyRecoverRequest() : FLobbyRequest(u"recover", ELobbyResponseForm::LobbyInfo, false) {}
	FString Lock;
	FString LobbyId;
	FJsonVariant Options;
	FJsonVariant LobbyData;
	// Left out of the payload while null.
	FJsonVariant MemberData;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyReadRequest final : public FLobbyRequest
{
public:
	FLobbyReadRequest() : FLobbyRequest(u"read", ELobbyResponseForm::LobbyInfo, true) {}
	FString LobbyId;
	TMaybe<FString> Lock;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "lobbydata".
class FLobbyDataRequest final : public FLobbyRequest
{
public:
	FLobbyDataRequest() : FLobbyRequest(u"lobbydata", ELobbyResponseForm::Success, false) {}
	FString Lock;
	FString LobbyId;
	FJsonVariant LobbyData;
	// Left out of the payload while null.
	FJsonVariant MemberData;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "settings".
class FLobbySettingsRequest final : public FLobbyRequest
{
public:
	FLobbySettingsRequest() : FLobbyRequest(u"settings", ELobbyResponseForm::Success, false) {}
	TMaybe<FString> LobbyId;
	TMaybe<FString> Lock;
	FJsonVariant Options;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "memberdata".
class FLobbyMemberDataRequest final : public FLobbyRequest
{
public:
	FLobbyMemberDataRequest() : FLobbyRequest(u"memberdata", ELobbyResponseForm::Success, false) {}
	FString LobbyId;
	FJsonVariant Data;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "kick" and "promotetoowner": the same members.
class FLobbyMemberActionRequest final : public FLobbyRequest
{
public:
	enum class EAction : uint8
	{
		Kick = 0,
		PromoteToOwner = 1,
	};
	explicit FLobbyMemberActionRequest(EAction Action)
		: FLobbyRequest(Action == EAction::Kick ? u"kick" : u"promotetoowner", ELobbyResponseForm::Success, true)
	{
	}
	FString Lock;
	FString LobbyId;
	FString Puid;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "modifymember": the hard mute.
class FLobbyModifyMemberRequest final : public FLobbyRequest
{
public:
	FLobbyModifyMemberRequest() : FLobbyRequest(u"modifymember", ELobbyResponseForm::Success, true) {}
	FString Lock;
	FString LobbyId;
	FString Puid;
	bool bMuted = false;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

class FLobbyAcceptOwnershipRequest final : public FLobbyRequest
{
public:
	FLobbyAcceptOwnershipRequest() : FLobbyRequest(u"acceptownership", ELobbyResponseForm::Success, false) {}
	FString Lock;
	FString LobbyId;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// "createinvite" and "deleteinvite": the same members.
class FLobbyInviteRequest final : public FLobbyRequest
{
public:
	explicit FLobbyInviteRequest(bool bCreate)
		: FLobbyRequest(bCreate ? u"createinvite" : u"deleteinvite", ELobbyResponseForm::Success, false)
	{
	}
	TMaybe<FString> Lock;
	FString LobbyId;
	FString Puid;

protected:
	void WritePayload(FJsonWriter& Writer) const override;
};

// An "error" message's members with their defaults when absent; Result is the error-code table's
// result when all three were read with their types, else QNV_UnexpectedError.
struct FLobbyErrorResponse
{
	int32 StatusCode = 0;
	FString ErrorCode;
	FString ErrorMessage;
	QNV_EResult Result = QNV_UnexpectedError;
};

// Reads the error from an "error" message and logs it at Warning.
FLobbyErrorResponse ReadLobbyErrorResponse(const FJsonObject& Message);

enum class ELobbyMessageKind : uint8
{
	// Not JSON, not an object, or without a string "name": dropped without a word.
	Dropped = 0,
	// Carries a string "requestId".
	Response = 1,
	Notification = 2,
};

// One incoming text, classified.
struct FLobbyIncomingMessage
{
	ELobbyMessageKind Kind = ELobbyMessageKind::Dropped;
	FString Name;
	FString RequestId;
	// The parsed object; set unless dropped.
	TStrongPtr<FJsonObject> Message;
	// Set when "name" is exactly "error" (case-sensitive).
	TMaybe<FLobbyErrorResponse> Error;
};

FLobbyIncomingMessage ClassifyLobbyMessage(const FString& Text);

// What the response completes Request with: the error's result, the request's response object,
// or QNV_UnexpectedError for a form the request does not accept.
FLobbyResponseOrResult MatchLobbyResponse(const FLobbyRequest& Request, const FLobbyIncomingMessage& Response);

// The payload of a pushed change when the message's "payload" is an object holding every member
// the name requires, each of its kind ("lobbyId" always; "attributes" for "lobbydatachange", and so
// on); else empty: the change is ignored.
TStrongPtr<FJsonObject> ReadPushedLobbyChange(const FString& Name, const FJsonObject& Message);
} // namespace Zelk::Farlink
