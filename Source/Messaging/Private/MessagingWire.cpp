#include "Messaging/MessagingWire.h"

#include "Http/UrlUtilities.h"
#include "Json/JsonParseWithoutMember.h"
#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"
#include "Logging/LogRedaction.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// What an error line shows of a text the service sent that is not its error body.
constexpr int32 ErrorTextLogUnits = 512;

const FJsonObject* AsObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<static_cast<int64>(EJsonVariantKind::Object)>();
	return Object && *Object ? Object->Get() : nullptr;
}

bool ReadRequiredString(const FJsonObject& Object, FJsonMemberKey Name, FString& Out)
{
	return JsonReadString(JsonObjectGetField(Object, Name), Out);
}

// An empty body is no document, and a zero byte ends the text. The WebSocket module bounds a
// message far below the parser's 2 GiB; a larger size is refused rather than cut. The payload is
// checked with the rest of the body but not built: the handlers get its bytes, so the tree only
// says whether it is there and whether it is null. OutPayload is the text of the payload member
// the tree keeps (the last of its name in any ASCII case), empty when there is none.
bool ParsePushedBody(const uint8* Body, int64 Size, FJsonVariant& Out, TArrayView<const uint8>& OutPayload)
{
	TArrayView<const char> Payload;
	if (!Body || Size <= 0 || Size > INT32_MAX
		|| !ParseJsonUtf8WithoutMember(reinterpret_cast<const char*>(Body), static_cast<int32>(Size), u"payload", Out, Payload))
	{
		return false;
	}
	OutPayload = TArrayView<const uint8>(reinterpret_cast<const uint8*>(Payload.GetData()), Payload.Num());
	return true;
}

// True at Position when Text holds Placeholder there, ignoring ASCII case.
bool PlaceholderAt(const FString& Text, int32 Position, const TCHAR* Placeholder)
{
	for (int32 Index = 0; Placeholder[Index] != 0; ++Index)
	{
		if (Position + Index >= Text.Len())
		{
			return false;
		}
		TCHAR A = Text[Position + Index];
		TCHAR B = Placeholder[Index];
		A = (A >= u'A' && A <= u'Z') ? static_cast<TCHAR>(A + 32) : A;
		B = (B >= u'A' && B <= u'Z') ? static_cast<TCHAR>(B + 32) : B;
		if (A != B)
		{
			return false;
		}
	}
	return true;
}

int32 Length(const TCHAR* Text)
{
	int32 Count = 0;
	while (Text[Count] != 0)
	{
		++Count;
	}
	return Count;
}
} // namespace

QNV_EResult MapConnectCloseCode(int32 StatusCode)
{
	switch (StatusCode)
	{
	case 4000:
		return QNV_InvalidRequest;
	case 4001:
		return QNV_InvalidAuth;
	case 4002:
	case 4005:
		return QNV_InvalidParameters;
	case 4003:
		return QNV_ServiceFailure;
	case 4004:
		return QNV_TimedOut;
	default:
		return QNV_UnexpectedError;
	}
}

bool ParseMessagingErrorBody(const FString& Text, FMessagingErrorBody& Out)
{
	FJsonVariant Root;
	if (Text.IsEmpty() || !ParseJsonText(Text, Root))
	{
		return false;
	}
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return false;
	}
	FMessagingErrorBody Read;
	const FJsonVariant& Status = JsonObjectGetField(*Object, u"statusCode");
	if (!ReadRequiredString(*Object, u"correlationId", Read.CorrelationId) || !ReadRequiredString(*Object, u"timestamp", Read.Timestamp)
		|| Status.GetKind() != EJsonVariantKind::Number || !JsonReadInt32(Status, Read.StatusCode)
		|| !ReadRequiredString(*Object, u"message", Read.Message) || !ReadRequiredString(*Object, u"type", Read.Type))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
}

QNV_EResult ReadMessagingError(const FString& Text, FString& OutLogText)
{
	FMessagingErrorBody Body;
	if (ParseMessagingErrorBody(Text, Body))
	{
		OutLogText = CapTextForLog(Body.Message, ErrorTextLogUnits);
		return MapConnectCloseCode(Body.StatusCode);
	}
	OutLogText = CapTextForLog(Text, ErrorTextLogUnits);
	return QNV_UnexpectedError;
}

EInboundFrameRead ReadProductUserFrame(const uint8* Body, int64 Size, FInboundFrame& Out)
{
	FJsonVariant Root;
	TArrayView<const uint8> PayloadBytes;
	if (!ParsePushedBody(Body, Size, Root, PayloadBytes))
	{
		return EInboundFrameRead::ParseFailed;
	}
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return EInboundFrameRead::ParseFailed;
	}
	FInboundFrame Read;
	const FJsonVariant& Payload = JsonObjectGetField(*Object, u"payload");
	if (Payload.GetKind() == EJsonVariantKind::Null)
	{
		return EInboundFrameRead::ParseFailed;
	}
	const FJsonVariant& From = JsonObjectGetField(*Object, u"from");
	if (From.GetKind() != EJsonVariantKind::Null)
	{
		if (!JsonReadString(From, Read.From))
		{
			return EInboundFrameRead::ParseFailed;
		}
		Read.bHasFrom = true;
	}
	if (!ReadRequiredString(*Object, u"to", Read.To) || !ReadRequiredString(*Object, u"type", Read.Type))
	{
		return EInboundFrameRead::ParseFailed;
	}
	Read.Payload = PayloadBytes;
	if (Read.Type.IsEmpty())
	{
		return EInboundFrameRead::MissingType;
	}
	if (Read.Payload.IsEmpty())
	{
		return EInboundFrameRead::MissingPayload;
	}
	Out = std::move(Read);
	return EInboundFrameRead::Ok;
}

bool ReadAccountMessage(const uint8* Body, int64 Size, FAccountMessage& Out)
{
	FJsonVariant Root;
	TArrayView<const uint8> PayloadBytes;
	if (!ParsePushedBody(Body, Size, Root, PayloadBytes))
	{
		return false;
	}
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return false;
	}
	FAccountMessage Read;
	const FJsonVariant& Timestamp = JsonObjectGetField(*Object, u"timestamp");
	if (!ReadRequiredString(*Object, u"correlationId", Read.CorrelationId) || !ReadRequiredString(*Object, u"connectionId", Read.ConnectionId)
		|| !ReadRequiredString(*Object, u"type", Read.Type) || Timestamp.GetKind() != EJsonVariantKind::Number
		|| !JsonReadUInt64(Timestamp, Read.Timestamp) || PayloadBytes.IsEmpty())
	{
		return false;
	}
	Read.Payload = PayloadBytes;
	Out = std::move(Read);
	return true;
}

FString WriteOutboundMessage(const FString& From, const FString& To, const FString& Type, const FString& Payload)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"from"), From);
	Writer.WriteStringField(FString(u"to"), To);
	Writer.WriteStringField(FString(u"type"), Type);
	Writer.EndObject();
	FString Out;
	Writer.GetOutput(Out);
	// The payload is the sender's JSON text, inserted as it is: the writer takes raw text only from
	// the library's own number forms.
	Out.GetCharArray().RemoveAt(Out.Len() - 1);
	Out += u",\"payload\":";
	Out += Payload;
	Out += u"}";
	return Out;
}

FString ExpandMessagingUrl(const FString& Template, const FString& SandboxId, const FString& DeploymentId)
{
	static constexpr TCHAR SandboxPlaceholder[] = u"`sandboxid`";
	static constexpr TCHAR DeploymentPlaceholder[] = u"`deploymentid`";
	const FString Sandbox = UrlEncode(SandboxId);
	const FString Deployment = UrlEncode(DeploymentId);
	FString Out;
	int32 Position = 0;
	while (Position < Template.Len())
	{
		if (PlaceholderAt(Template, Position, SandboxPlaceholder))
		{
			Out += Sandbox;
			Position += Length(SandboxPlaceholder);
		}
		else if (PlaceholderAt(Template, Position, DeploymentPlaceholder))
		{
			Out += Deployment;
			Position += Length(DeploymentPlaceholder);
		}
		else
		{
			Out.AppendChar(Template[Position]);
			++Position;
		}
	}
	return Out;
}
} // namespace Zelk::Farlink
