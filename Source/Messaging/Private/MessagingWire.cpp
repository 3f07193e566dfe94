#include "Messaging/MessagingWire.h"

#include "Http/UrlUtilities.h"
#include "Json/JsonParseWithoutMember.h"
#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"
#include "Logging/LogRedaction.h"

#include <cstring>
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
// checked with the rest of the body but not built: the handlers get its bytes (see
// FAcceptedJsonScan), so the tree only says whether it is there and whether it is null.
bool ParsePushedBody(const uint8* Body, int64 Size, FJsonVariant& Out)
{
	return Body && Size > 0 && Size <= INT32_MAX
		&& ParseJsonUtf8WithoutMember(reinterpret_cast<const char*>(Body), static_cast<int32>(Size), u"payload", Out);
}

// Finding the payload's bytes in a body the parser has accepted: the text is known to be one
// well-formed JSON value (after the byte-order mark's bytes, each skipped when present as the parser
// skips them, up to the first zero byte), so the scan only tracks strings and nesting and never has
// to reject anything. It stops at the root object's closing brace, which an accepted text holds
// before any zero byte, so the zero need not be looked for; the body's end still bounds every step.
class FAcceptedJsonScan
{
public:
	FAcceptedJsonScan(const uint8* Body, int64 Size)
		: Position(Body)
		, End(Body + Size)
	{
		for (const uint8 Mark : {uint8(0xEF), uint8(0xBB), uint8(0xBF)})
		{
			if (Position < End && *Position == Mark)
			{
				++Position;
			}
		}
	}

	// The bytes of the last member of the root object whose name equals Name ignoring ASCII case
	// (Name is ASCII), as the parsed object keeps the last of duplicate names; empty when there is
	// none or the root is no object.
	TArrayView<const uint8> FindRootMember(const char* Name)
	{
		TArrayView<const uint8> Found;
		SkipWhitespace();
		if (Position >= End || *Position != '{')
		{
			return Found;
		}
		++Position;
		for (;;)
		{
			SkipWhitespace();
			if (Position >= End || *Position != '"')
			{
				return Found;
			}
			const uint8* const NameStart = Position + 1;
			SkipString();
			const bool bMatch = NameEquals(NameStart, Position - 1, Name);
			SkipWhitespace();
			++Position; // The colon.
			SkipWhitespace();
			const uint8* const ValueStart = Position;
			SkipValue();
			if (bMatch)
			{
				Found = TArrayView<const uint8>(ValueStart, static_cast<int32>(Position - ValueStart));
			}
			SkipWhitespace();
			if (Position >= End || *Position != ',')
			{
				return Found;
			}
			++Position;
		}
	}

private:
	const uint8* Position;
	const uint8* End;

	void SkipWhitespace()
	{
		while (Position < End && (*Position == ' ' || *Position == '\n' || *Position == '\r' || *Position == '\t'))
		{
			++Position;
		}
	}

	// From the opening quote to past the closing one. A quote ends the string unless an odd run of
	// backslashes stands before it.
	void SkipString()
	{
		const uint8* const Start = ++Position;
		for (;;)
		{
			const void* Quote = std::memchr(Position, '"', static_cast<size_t>(End - Position));
			if (!Quote)
			{
				Position = End;
				return;
			}
			const uint8* const At = static_cast<const uint8*>(Quote);
			const uint8* Before = At;
			while (Before > Start && Before[-1] == '\\')
			{
				--Before;
			}
			Position = At + 1;
			if ((At - Before) % 2 == 0)
			{
				return;
			}
		}
	}

	void SkipValue()
	{
		if (Position >= End)
		{
			return;
		}
		if (*Position == '"')
		{
			SkipString();
			return;
		}
		if (*Position != '{' && *Position != '[')
		{
			// A number or a literal runs to the next separator.
			while (Position < End && *Position != ',' && *Position != '}' && *Position != ']' && *Position != ' ' && *Position != '\n'
				&& *Position != '\r' && *Position != '\t')
			{
				++Position;
			}
			return;
		}
		int64 Depth = 0;
		while (Position < End)
		{
			const uint8 Byte = *Position;
			if (Byte == '"')
			{
				SkipString();
				continue;
			}
			++Position;
			if (Byte == '{' || Byte == '[')
			{
				++Depth;
			}
			else if ((Byte == '}' || Byte == ']') && --Depth == 0)
			{
				return;
			}
		}
	}

	static int32 HexDigit(uint8 Byte)
	{
		if (Byte >= '0' && Byte <= '9')
		{
			return Byte - '0';
		}
		return (Byte | 0x20) - 'a' + 10;
	}

	static uint32 FoldAscii(uint32 Unit) { return Unit >= 'A' && Unit <= 'Z' ? Unit + 32 : Unit; }

	// Whether the name's text between its quotes, escapes decoded, equals Name ignoring ASCII case.
	static bool NameEquals(const uint8* Text, const uint8* TextEnd, const char* Name)
	{
		int32 Index = 0;
		while (Text < TextEnd)
		{
			uint32 Unit = *Text++;
			if (Unit == '\\' && Text < TextEnd)
			{
				const uint8 Escape = *Text++;
				if (Escape == 'u' && TextEnd - Text >= 4)
				{
					Unit = static_cast<uint32>(HexDigit(Text[0]) << 12 | HexDigit(Text[1]) << 8 | HexDigit(Text[2]) << 4 | HexDigit(Text[3]));
					Text += 4;
				}
				else
				{
					// Every other escape stands for a character that no name looked up here holds.
					Unit = Escape == '"' || Escape == '\\' || Escape == '/' ? Escape : 0;
				}
			}
			if (Name[Index] == 0 || Unit == 0 || FoldAscii(Unit) != FoldAscii(static_cast<uint8>(Name[Index])))
			{
				return false;
			}
			++Index;
		}
		return Name[Index] == 0;
	}
};

bool IsAbsent(const FJsonObject& Object, FJsonMemberKey Name)
{
	return JsonObjectGetField(Object, Name).GetKind() == EJsonVariantKind::Null;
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
	if (!ParsePushedBody(Body, Size, Root))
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
	if (!IsAbsent(*Object, u"from"))
	{
		if (!ReadRequiredString(*Object, u"from", Read.From))
		{
			return EInboundFrameRead::ParseFailed;
		}
		Read.bHasFrom = true;
	}
	if (!ReadRequiredString(*Object, u"to", Read.To) || !ReadRequiredString(*Object, u"type", Read.Type))
	{
		return EInboundFrameRead::ParseFailed;
	}
	Read.Payload = FAcceptedJsonScan(Body, Size).FindRootMember("payload");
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
	if (!ParsePushedBody(Body, Size, Root))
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
	constexpr FJsonMemberKey PayloadName(u"payload");
	const bool bHasPayload = Object->FindSlotByHashAs(PayloadName.GetHash(), PayloadName.GetView()) != -1;
	if (!ReadRequiredString(*Object, u"correlationId", Read.CorrelationId) || !ReadRequiredString(*Object, u"connectionId", Read.ConnectionId)
		|| !ReadRequiredString(*Object, u"type", Read.Type) || Timestamp.GetKind() != EJsonVariantKind::Number
		|| !JsonReadUInt64(Timestamp, Read.Timestamp) || !bHasPayload)
	{
		return false;
	}
	Read.Payload = FAcceptedJsonScan(Body, Size).FindRootMember("payload");
	if (Read.Payload.IsEmpty())
	{
		return false;
	}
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
