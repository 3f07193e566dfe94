// Reads arbitrary bytes, as UTF-8 text, as an incoming lobby message: classification, then the
// matching against a request of each response form, or the reading of a pushed change under each
// of the seven names with its attributes. A dropped text has no parsed object; a response has its
// request id; an error's result never reads as success, and a match never succeeds on an error; a
// pushed change that reads has a text lobby id, and its attributes read into an empty map (the
// reading that stores every key at once) as they read one by one into a map holding another key.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Lobby/LobbyAttributes.h"
#include "Lobby/LobbyWire.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// The same keys, spelled alike, in the same order, with the same values and exposures.
bool SameAttributes(const FAttributeMap& A, const FAttributeMap& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.Num(); ++Index)
	{
		const FJsonName& Key = A.GetOrder()[Index];
		const FAttributeEntry* const Left = A.Find(Key);
		const FAttributeEntry* const Right = B.Find(Key);
		if (!FStringView(Key).Equals(FStringView(B.GetOrder()[Index]), ESearchCase::CaseSensitive) || !Left || !Right
			|| Left->Exposure != Right->Exposure || !(Left->Value == Right->Value))
		{
			return false;
		}
	}
	return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const FString Text = FuzzInputText(Data, Size);

	const FLobbyIncomingMessage Message = ClassifyLobbyMessage(Text);
	if (Message.Kind == ELobbyMessageKind::Dropped)
	{
		Require(!Message.Message);
		Require(!Message.Error.HasValue());
		return 0;
	}
	Require(static_cast<bool>(Message.Message));
	if (Message.Error.HasValue())
	{
		Require(Message.Error.Get().Result != QNV_Success);
	}
	if (Message.Kind != ELobbyMessageKind::Response)
	{
		for (const TCHAR* Name : {u"lobbydatachange", u"lobbysettingschange", u"memberdatachange", u"memberjoined", u"memberleft",
				 u"proposeownership", u"ownershipchange"})
		{
			const TStrongPtr<FJsonObject> Payload = ReadPushedLobbyChange(FString(Name), *Message.Message);
			if (!Payload)
			{
				continue;
			}
			FString LobbyId;
			Require(JsonReadString(JsonObjectGetField(*Payload, FStringView(u"lobbyId")), LobbyId));
			const FJsonVariant& Object = JsonObjectGetField(*Payload, FStringView(u"attributes"));
			FAttributeMap Attributes;
			ReadAttributesJson(Object, Attributes);
			Require(Attributes.Num() == Attributes.GetOrder().Num());
			const FString Held(u"held key");
			if (!Attributes.Find(Held))
			{
				FAttributeMap OneByOne;
				OneByOne.Put(Held, FAttributeEntry{FAttributeValue(int64(1)), 1});
				ReadAttributesJson(Object, OneByOne);
				OneByOne.Remove(Held);
				Require(SameAttributes(Attributes, OneByOne));
				const FAttributeMap Copy(Attributes);
				Attributes = FAttributeMap();
				Require(SameAttributes(Copy, OneByOne));
			}
		}
		return 0;
	}
	const FLobbyLeaveRequest Leave;
	const FLobbyJoinRequest Join;
	for (const FLobbyRequest* Request : {static_cast<const FLobbyRequest*>(&Leave), static_cast<const FLobbyRequest*>(&Join)})
	{
		const FLobbyResponseOrResult Outcome = MatchLobbyResponse(*Request, Message);
		if (Message.Error.HasValue())
		{
			Require(Outcome.ActiveIndex() == 1 && *Outcome.GetIf<1>() == Message.Error.Get().Result);
		}
		else if (Outcome.ActiveIndex() == 0)
		{
			Require(static_cast<bool>(*Outcome.GetIf<0>()));
		}
	}
	return 0;
}
