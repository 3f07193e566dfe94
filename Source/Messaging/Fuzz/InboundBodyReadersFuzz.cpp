// Reads arbitrary bytes with every reader of what the messaging service pushes (the pushed bodies
// as their bytes, the rest as UTF-8 text): the product-user frame body, the account message and
// the error body. Each pushed body reads exactly when its fully parsed tree holds what the reader
// needs. A frame read as whole has a type and a payload, and the outbound form of what was
// read reads back the same; an account message read as whole has a payload. The payload handed on
// is the body's own bytes of the member the parsed body keeps: on its own it parses to the same
// value, and a body whose parsed members make a frame always reads as one; an error body never
// maps to success, and its code is the close-code table's. The friends service's payloads go
// through their readers too: what reads as whole names an account, and an invite reads as one of
// the two directions.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "FriendsPayloads.h"
#include "Json/JsonVariant.h"
#include "Messaging/MessagingWire.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// The payload's bytes parse alone, and to what the whole body's tree holds under "payload".
void RequireSamePayload(const uint8_t* Data, size_t Size, TArrayView<const uint8> Payload)
{
	FJsonVariant Body;
	Require(ParseJsonUtf8(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Body));
	TStrongPtr<FJsonObject> Object;
	Require(FJsonVariant::TryGetAlternative4(Body, Object));
	FJsonVariant Alone;
	Require(ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Alone));
	const FString Expected = FJsonVariant::ToJsonString(JsonObjectGetField(*Object, u"payload"));
	const FString Got = FJsonVariant::ToJsonString(Alone);
	Require(Got.Len() == Expected.Len() && (Got.IsEmpty() || Got.Find(*Expected, ESearchCase::CaseSensitive) == 0));
	Require(Payload.GetData() >= Data && Payload.GetData() + Payload.Num() <= Data + Size);
}

// The body parsed whole, when it is an object.
bool ParsedObject(const uint8_t* Data, size_t Size, TStrongPtr<FJsonObject>& Object)
{
	FJsonVariant Body;
	return Size != 0 && Size <= 0x7FFFFFFF && ParseJsonUtf8(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Body)
		&& FJsonVariant::TryGetAlternative4(Body, Object);
}

// Whether the parsed body holds what a frame needs: a payload other than null, "to" a string, a
// non-empty "type" string, and "from" absent, null or a string.
bool ParsedAsFrame(const uint8_t* Data, size_t Size)
{
	TStrongPtr<FJsonObject> Object;
	if (!ParsedObject(Data, Size, Object))
	{
		return false;
	}
	FString Text;
	const EJsonVariantKind From = JsonObjectGetField(*Object, u"from").GetKind();
	return JsonObjectGetField(*Object, u"payload").GetKind() != EJsonVariantKind::Null
		&& JsonReadString(JsonObjectGetField(*Object, u"to"), Text) && JsonReadString(JsonObjectGetField(*Object, u"type"), Text)
		&& !Text.IsEmpty() && (From == EJsonVariantKind::Null || From == EJsonVariantKind::String);
}

// Whether the parsed body holds what an account message needs: "correlationId", "connectionId" and
// "type" strings, a "timestamp" that reads as an unsigned integer, and a payload of any value.
bool ParsedAsAccountMessage(const uint8_t* Data, size_t Size)
{
	TStrongPtr<FJsonObject> Object;
	if (!ParsedObject(Data, Size, Object))
	{
		return false;
	}
	FString Text;
	uint64 Timestamp = 0;
	const FJsonVariant& Stamp = JsonObjectGetField(*Object, u"timestamp");
	return JsonReadString(JsonObjectGetField(*Object, u"correlationId"), Text)
		&& JsonReadString(JsonObjectGetField(*Object, u"connectionId"), Text) && JsonReadString(JsonObjectGetField(*Object, u"type"), Text)
		&& Stamp.GetKind() == EJsonVariantKind::Number && JsonReadUInt64(Stamp, Timestamp) && Object->Find(FString(u"payload"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const FString Body = FuzzInputText(Data, Size);

	FInboundFrame Frame;
	const EInboundFrameRead FrameRead = ReadProductUserFrame(Data, static_cast<int64>(Size), Frame);
	Require((FrameRead == EInboundFrameRead::Ok) == ParsedAsFrame(Data, Size));
	if (FrameRead == EInboundFrameRead::Ok)
	{
		Require(!Frame.Type.IsEmpty());
		Require(!Frame.Payload.IsEmpty());
		RequireSamePayload(Data, Size, Frame.Payload);
		// The outbound form reads back as it travels, in UTF-8: a text that held a lone surrogate
		// (an escape can make one) comes back with the replacement UTF-8 put in its place.
		const auto AsSent = [](const FString& Text) {
			const FWideToUtf8 Bytes(*Text, Text.Len());
			return Utf8ToFString(Bytes.Get(), Bytes.Length());
		};
		const FString Written = WriteOutboundMessage(Frame.From, Frame.To, Frame.Type,
			Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Frame.Payload.GetData()), Frame.Payload.Num()));
		const FWideToUtf8 WrittenBytes(*Written, Written.Len());
		FInboundFrame Again;
		Require(ReadProductUserFrame(reinterpret_cast<const uint8*>(WrittenBytes.Get()), WrittenBytes.Length(), Again) == EInboundFrameRead::Ok);
		const FString To = AsSent(Frame.To);
		const FString Type = AsSent(Frame.Type);
		Require(Again.To.Len() == To.Len() && Again.To.Find(*To, ESearchCase::CaseSensitive) == 0);
		Require(Again.Type.Len() == Type.Len() && Again.Type.Find(*Type, ESearchCase::CaseSensitive) == 0);
		Require(Again.bHasFrom);
	}

	FAccountMessage Message;
	const bool bAccountMessage = ReadAccountMessage(Data, static_cast<int64>(Size), Message);
	Require(bAccountMessage == ParsedAsAccountMessage(Data, Size));
	if (bAccountMessage)
	{
		Require(!Message.Payload.IsEmpty());
		RequireSamePayload(Data, Size, Message.Payload);
	}

	FFriendEntryPayload Entry;
	if (ReadFriendEntryPayload(FuzzInputBytes(Data, Size), Entry))
	{
		Require(!Entry.AccountId.IsEmpty());
	}
	FFriendInvitePayload Invite;
	if (ReadInviteAddedPayload(FuzzInputBytes(Data, Size), Invite))
	{
		Require(!Invite.AccountId.IsEmpty());
		Require(Invite.Status == QNV_FS_OutgoingInvite || Invite.Status == QNV_FS_IncomingInvite);
		FFriendInvitePayload Removed;
		Require(ReadInviteRemovedPayload(FuzzInputBytes(Data, Size), Removed) && Removed.Status == Invite.Status);
	}
	FString AccountId;
	if (ReadAccountIdPayload(FuzzInputBytes(Data, Size), AccountId))
	{
		Require(!AccountId.IsEmpty());
	}

	FString LogText;
	const QNV_EResult Code = ReadMessagingError(Body, LogText);
	Require(Code != QNV_Success);
	FMessagingErrorBody Error;
	if (ParseMessagingErrorBody(Body, Error))
	{
		Require(Code == MapConnectCloseCode(Error.StatusCode));
	}
	else
	{
		Require(Code == QNV_UnexpectedError);
	}
	return 0;
}
