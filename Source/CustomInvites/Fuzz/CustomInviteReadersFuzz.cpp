// Arbitrary bytes as the two invites that reach the component from outside. The first byte's low
// bit picks the reading; the rest is the text.
//   0: UTF-8 text as the payload object of a pushed custom invite: a payload that reads is version 1
//      and within the payload limit, and written back as a payload object it reads the same.
//   1: one unit per byte as the Base64 start-up parameter: a start-up invite that is valid is
//      addressed to registered users, sent by its "from", and within the payload limit.
#include "CustomInvites/CustomInviteTypes.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
int32 Utf8Length(const FString& Text)
{
	return Text.IsEmpty() ? 0 : FWideToUtf8(*Text).Length();
}

FString PayloadObject(const FCustomInvite& Invite)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"version"), Invite.Version);
	Writer.WriteStringField(FString(u"inviteId"), Invite.InviteId);
	Writer.WriteStringField(FString(u"payloadString"), Invite.Payload);
	Writer.EndObject();
	FString Out;
	Writer.TakeOutput(Out);
	return Out;
}

void ReadPushedPayload(const std::string& Bytes)
{
	FCustomInvite Invite;
	if (!ReadCustomInvitePayload(FuzzBytesOf(Bytes), Invite))
	{
		return;
	}
	Require(Invite.Version == CustomInviteVersion);
	Require(Utf8Length(Invite.Payload) <= QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH);
	FCustomInvite Again;
	Require(ReadCustomInvitePayload(FuzzBytesOf(FuzzUtf8Of(PayloadObject(Invite))), Again));
	Require(CustomInvitePayloadsEqual(Again.Payload, Invite.Payload));
	Require(CustomInvitePayloadsEqual(Again.InviteId, Invite.InviteId));
}

void ReadStartupParameterText(const std::string& Bytes)
{
	FString Text;
	for (const char Byte : Bytes)
	{
		Text.AppendChar(static_cast<TCHAR>(static_cast<uint8>(Byte)));
	}
	FStartupInvite Startup;
	if (ReadStartupInvite(Text, FString(u"0002aaaaaaaaaaaaaaaaaaaaaaaa0001"), FString(u"0002bbbbbbbbbbbbbbbbbbbbbbbb0002"), Startup)
		!= EStartupInviteRead::Read)
	{
		return;
	}
	if (Startup.IsValid())
	{
		Require(IsRegisteredProductUserId(&Startup.From) && IsRegisteredProductUserId(&Startup.To));
		Require(Startup.Invite.SenderId == Startup.From);
		Require(!Startup.Invite.Payload.IsEmpty() && !Startup.Invite.InviteId.IsEmpty());
		Require(Utf8Length(Startup.Invite.Payload) <= QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH);
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	// Never destroyed: the fuzzer exits without unwinding its statics.
	static const bool bPrepared = [] {
		InstallFuzzAllocator();
		DiscardFuzzLogLines();
		FAccountIdRegistry::Create();
		return true;
	}();
	(void)bPrepared;
	if (Size == 0)
	{
		return 0;
	}
	const std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
	if ((Data[0] & 1) == 0)
	{
		ReadPushedPayload(Bytes);
	}
	else
	{
		ReadStartupParameterText(Bytes);
	}
	return 0;
}
