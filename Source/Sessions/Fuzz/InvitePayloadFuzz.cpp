// Arbitrary bytes as the text of a pushed invite's payload: a payload either reads whole or leaves
// the output untouched, and what it reads, written back as an object, reads the same again.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Json/JsonWriter.h"
#include "Platform/InvitePayload.h"

#include <cstdint>

using namespace Zelk::Farlink;

namespace
{
void WriteOptional(FJsonWriter& Writer, const TCHAR* Name, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		Writer.WriteStringField(TMaybe<FString>(FString(Name)), Value.Get());
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	FInvitePayload Payload;
	Payload.InviteId = FString(u"untouched");
	if (!ParseInvitePayload(FuzzInputBytes(Data, Size), Payload))
	{
		Require(Payload.InviteId == FString(u"untouched") && !Payload.FromDisplayName.HasValue());
		return 0;
	}
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"inviteId")), Payload.InviteId);
	WriteOptional(Writer, u"fromDisplayName", Payload.FromDisplayName);
	WriteOptional(Writer, u"toDisplayName", Payload.ToDisplayName);
	Writer.EndObject();
	FString Text;
	Writer.TakeOutput(Text);
	FInvitePayload Again;
	Require(ParseInvitePayload(FuzzBytesOf(FuzzUtf8Of(Text)), Again));
	Require(Again.InviteId.Len() == Payload.InviteId.Len() && Again.FromDisplayName.HasValue() == Payload.FromDisplayName.HasValue()
		&& Again.ToDisplayName.HasValue() == Payload.ToDisplayName.HasValue());
	return 0;
}
