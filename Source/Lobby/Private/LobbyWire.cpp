/*
 * Turns lobby requests into the JSON text that is sent, and received JSON text into classified
 * messages, typed responses or result codes. FLobbyRequest::ToJson writes the common envelope and
 * calls the request type's WritePayload for the members inside it. On the way back,
 * ClassifyLobbyMessage parses a text once, and MatchLobbyResponse combines its outcome with the
 * request, whose ResponseForm decides which answer is acceptable. ReadPushedLobbyChange checks the
 * payload of a named change before handing it on. Failures are reported through null pointers and
 * QNV_UnexpectedError.
 */
#include "Lobby/LobbyWire.h"

#include "Backend/BackendErrorCodes.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/GlobalId.h"

#include <string>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 MaxErrorLogUnits = 256;

// Compares the lengths first and then the raw units, so case counts here: "Error" does not match
// "error", whereas FString keys ignore ASCII case.
bool IsExactly(const FString& Text, const TCHAR* Literal)
{
	const size_t Length = std::char_traits<TCHAR>::length(Literal);
	return static_cast<size_t>(Text.Len()) == Length && std::char_traits<TCHAR>::compare(*Text, Literal, Length) == 0;
}

// An unset value leaves the key out altogether; a value that is set but empty is still written as
// an empty string.
void WriteOptionalString(FJsonWriter& Writer, const TCHAR* Key, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		Writer.WriteStringField(FString(Key), Value.Get());
	}
}

// Handing over the key as a set name makes the value a named member of the object being written.
// Nothing is skipped here, so callers that must leave out a Null value test its kind first.
void WriteDocument(FJsonWriter& Writer, const TCHAR* Key, const FJsonVariant& Value)
{
	FJsonVariant::Write(Writer, TMaybe<FString>(FString(Key)), Value);
}
} // namespace

FLobbyRequest::FLobbyRequest(const TCHAR* InName, ELobbyResponseForm InForm, bool bInResend)
	: Name(InName)
	, RequestId(MakeLobbyRequestId())
	, ResponseForm(InForm)
	, bResendAfterReconnect(bInResend)
{
}

// Null means that the answer does not fit this request; MatchLobbyResponse turns that into an
// error result.
TStrongPtr<FLobbyResponse> FLobbyRequest::ParseResponse(const FString& ResponseName, const FJsonObject& Message) const
{
	if (ResponseForm == ELobbyResponseForm::Success)
	{
		// The name alone decides in this form; Message is not looked at.
		if (ResponseName == u"success")
		{
			return MakeStrong<FLobbySuccessResponse>();
		}
		return TStrongPtr<FLobbyResponse>();
	}
	// Any form other than Success expects a lobbyinfo message.
	if (!(ResponseName == u"lobbyinfo"))
	{
		return TStrongPtr<FLobbyResponse>();
	}
	TStrongPtr<FLobbyInfoResponse> Info = MakeStrong<FLobbyInfoResponse>();
	// A payload the schema refuses drops the whole response, so a partly filled Document never
	// reaches the caller.
	if (!Lobby::Schema::FromJson(JsonObjectGetField(Message, u"payload"), Info->Document))
	{
		return TStrongPtr<FLobbyResponse>();
	}
	return Info;
}

// Gives {"name":...,"requestId":...,"payload":{...}}. The payload's braces are written here, so a
// WritePayload adds members only and must close whatever it opens itself.
FString FLobbyRequest::ToJson() const
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"name"), Name);
	Writer.WriteStringField(FString(u"requestId"), RequestId);
	Writer.WriteKey(FString(u"payload"));
	Writer.BeginObject();
	WritePayload(Writer);
	Writer.EndObject();
	Writer.EndObject();
	FString Out;
	Writer.TakeOutput(Out);
	return Out;
}

FString MakeLobbyRequestId()
{
	// A 128-bit id takes 22 base64 characters without padding, 128 / 6 rounded up.
	return FGlobalId::NewGuid().ToString(EGlobalIdFormat::Base64Url22);
}

void FLobbyCreateRequest::WritePayload(FJsonWriter& Writer) const
{
	WriteOptionalString(Writer, u"lobbyId", LobbyId);
	WriteOptionalString(Writer, u"lock", Lock);
	WriteDocument(Writer, u"options", Options);
}

void FLobbyJoinRequest::WritePayload(FJsonWriter& Writer) const
{
	WriteOptionalString(Writer, u"lock", Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
}

void FLobbyLeaveRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
}

void FLobbyDeleteRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
}

void FLobbyHeartbeatRequest::WritePayload(FJsonWriter& Writer) const
{
	WriteOptionalString(Writer, u"lock", Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
}

void FLobbyRecoverRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	WriteDocument(Writer, u"options", Options);
	WriteDocument(Writer, u"lobbyData", LobbyData);
	// Only an update that changed member attributes as well carries them.
	if (MemberData.GetKind() != EJsonVariantKind::Null)
	{
		WriteDocument(Writer, u"memberData", MemberData);
	}
}

void FLobbyReadRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	WriteOptionalString(Writer, u"lock", Lock);
}

void FLobbyDataRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	WriteDocument(Writer, u"lobbyData", LobbyData);
	// Only an update that changed member attributes as well carries them.
	if (MemberData.GetKind() != EJsonVariantKind::Null)
	{
		WriteDocument(Writer, u"memberData", MemberData);
	}
}

// The same members as a create request; only the envelope's name tells the two apart on the wire.
void FLobbySettingsRequest::WritePayload(FJsonWriter& Writer) const
{
	WriteOptionalString(Writer, u"lobbyId", LobbyId);
	WriteOptionalString(Writer, u"lock", Lock);
	WriteDocument(Writer, u"options", Options);
}

// Sends no lock, unlike the requests that change the lobby's own data.
void FLobbyMemberDataRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	WriteDocument(Writer, u"data", Data);
}

void FLobbyMemberActionRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	Writer.WriteStringField(FString(u"puid"), Puid);
}

void FLobbyModifyMemberRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	Writer.WriteStringField(FString(u"puid"), Puid);
	Writer.WriteBoolField(FString(u"muted"), bMuted);
}

void FLobbyAcceptOwnershipRequest::WritePayload(FJsonWriter& Writer) const
{
	Writer.WriteStringField(FString(u"lock"), Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
}

void FLobbyInviteRequest::WritePayload(FJsonWriter& Writer) const
{
	WriteOptionalString(Writer, u"lock", Lock);
	Writer.WriteStringField(FString(u"lobbyId"), LobbyId);
	Writer.WriteStringField(FString(u"puid"), Puid);
}

FLobbyErrorResponse ReadLobbyErrorResponse(const FJsonObject& Message)
{
	FLobbyErrorResponse Error;
	// These texts stand in the result and the log when the payload is not an object.
	Error.ErrorCode = FString(u"json_unknown_error_code");
	Error.ErrorMessage = FString(u"no_message");
	bool bWhole = false;
	TStrongPtr<FJsonObject> Payload;
	if (FJsonVariant::TryGetAlternative4(JsonObjectGetField(Message, u"payload"), Payload))
	{
		// Each read has its own flag instead of one && chain, so a missing statusCode does not
		// stop the two texts from being read for the log.
		const bool bStatus = JsonReadInt32(JsonObjectGetField(*Payload, u"statusCode"), Error.StatusCode);
		const bool bCode = JsonReadString(JsonObjectGetField(*Payload, u"errorCode"), Error.ErrorCode);
		const bool bMessage = JsonReadString(JsonObjectGetField(*Payload, u"errorMessage"), Error.ErrorMessage);
		bWhole = bStatus && bCode && bMessage;
	}
	// The code is looked up only when all three members were read; a known errorCode without its
	// errorMessage still gives QNV_UnexpectedError.
	Error.Result = bWhole ? LookupBackendErrorCode(Error.ErrorCode) : QNV_UnexpectedError;
	// The service's texts: bounded, and unable to start a log line of their own.
	QNV_LOG(LogQNVLobby, Warning, u"Error response received from backend. StatusCode=[%d], ErrorCode=[%s], ErrorMessage=[%s]",
		Error.StatusCode, *CapTextForLog(Error.ErrorCode, MaxErrorLogUnits), *CapTextForLog(Error.ErrorMessage, MaxErrorLogUnits));
	return Error;
}

// A text that is not a JSON object with a string name returns early with Message unset, which
// MatchLobbyResponse tests for.
FLobbyIncomingMessage ClassifyLobbyMessage(const FString& Text)
{
	FLobbyIncomingMessage Out;
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Object;
	// The order matters: Object may be dereferenced only once the second test has filled it.
	if (!ParseJsonText(Text, Root) || !FJsonVariant::TryGetAlternative4(Root, Object)
		|| !JsonReadString(JsonObjectGetField(*Object, u"name"), Out.Name))
	{
		return Out;
	}
	Out.Message = std::move(Object);
	// A readable requestId is what makes a message a response. Object has been moved from, so
	// reads go through Out.Message from here on.
	Out.Kind = JsonReadString(JsonObjectGetField(*Out.Message, u"requestId"), Out.RequestId) ? ELobbyMessageKind::Response
																							 : ELobbyMessageKind::Notification;
	// Independent of Kind: an error without a requestId is a notification that still carries
	// Error.
	if (IsExactly(Out.Name, u"error"))
	{
		Out.Error = ReadLobbyErrorResponse(*Out.Message);
	}
	return Out;
}

// The request ids are not compared here, so the caller must pass a response that belongs to
// Request.
FLobbyResponseOrResult MatchLobbyResponse(const FLobbyRequest& Request, const FLobbyIncomingMessage& Response)
{
	// Tested first, so that the service's own code is returned rather than the general one a
	// failed parse would give.
	if (Response.Error.HasValue())
	{
		return FLobbyResponseOrResult(Response.Error.Get().Result);
	}
	if (!Response.Message)
	{
		return FLobbyResponseOrResult(QNV_UnexpectedError);
	}
	TStrongPtr<FLobbyResponse> Parsed = Request.ParseResponse(Response.Name, *Response.Message);
	if (!Parsed)
	{
		return FLobbyResponseOrResult(QNV_UnexpectedError);
	}
	return FLobbyResponseOrResult(std::move(Parsed));
}

namespace
{
bool HasString(const FJsonObject& Object, const TCHAR* Name)
{
	FString Text;
	return JsonReadString(JsonObjectGetField(Object, FStringView(Name)), Text);
}

// Out is written only on success, so callers test the return value before dereferencing it. An
// empty object counts as present.
bool HasObject(const FJsonObject& Object, const TCHAR* Name, TStrongPtr<FJsonObject>* Out = nullptr)
{
	TStrongPtr<FJsonObject> Member;
	const bool bObject = FJsonVariant::TryGetAlternative4(JsonObjectGetField(Object, FStringView(Name)), Member);
	if (bObject && Out)
	{
		*Out = Member;
	}
	return bObject;
}

bool HasBool(const FJsonObject& Object, const TCHAR* Name)
{
	bool Value = false;
	return JsonReadBool(JsonObjectGetField(Object, FStringView(Name)), Value);
}

}

// Returns the whole payload once the members its Name requires are present with the right types,
// else null. The values read on the way are discarded.
TStrongPtr<FJsonObject> ReadPushedLobbyChange(const FString& Name, const FJsonObject& Message)
{
	TStrongPtr<FJsonObject> Payload;
	if (!HasObject(Message, u"payload", &Payload) || !HasString(*Payload, u"lobbyId"))
	{
		return TStrongPtr<FJsonObject>();
	}
	const FJsonObject& P = *Payload;
	// Stays false for a name not listed below, so an unknown change yields null.
	bool bRead = false;
	if (Name == u"lobbydatachange")
	{
		bRead = HasObject(P, u"attributes");
	}
	else if (Name == u"lobbysettingschange")
	{
		TStrongPtr<FJsonObject> Settings;
		uint32 Max = 0;
		// Max only proves that maxPlayers reads as a uint32. HasObject must come first, since the
		// later tests dereference Settings.
		bRead = HasObject(P, u"settings", &Settings) && JsonReadUInt32(JsonObjectGetField(*Settings, u"maxPlayers"), Max)
			&& HasBool(*Settings, u"shouldAdvertise") && HasBool(*Settings, u"allowJoinViaPresence") && HasBool(*Settings, u"allowReadById")
			&& HasBool(*Settings, u"allowInvites");
	}
	else if (Name == u"memberdatachange")
	{
		TStrongPtr<FJsonObject> MemberData;
		// The attributes sit one level down: {"puid":"p1","memberData":{"data":{}}} passes, while
		// a memberData without data is refused.
		bRead = HasString(P, u"puid") && HasObject(P, u"memberData", &MemberData) && HasObject(*MemberData, u"data");
	}
	else if (Name == u"memberjoined")
	{
		bRead = HasString(P, u"puid");
	}
	else if (Name == u"memberleft")
	{
		bRead = HasString(P, u"puid") && HasString(P, u"reason");
	}
	else if (Name == u"proposeownership")
	{
		bRead = HasString(P, u"newLock");
	}
	else if (Name == u"ownershipchange")
	{
		bRead = HasString(P, u"owner");
	}
	return bRead ? Payload : TStrongPtr<FJsonObject>();
}

} // namespace Zelk::Farlink
