/*
 * Reads an invite handed over on the command line or its like through startup parameters, and
 * checks that it is whole. The payload parameter is Base64 around a JSON object; the ids of both
 * accounts come from parameters of their own, the user ids from the JSON. Reading and validity are
 * separate steps: a successful read says the fields had the right shape, and IsCompleteOfType then
 * tests the ids and the type.
 */
#include "Platform/StartupInvite.h"

#include "Json/JsonVariant.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "Platform/StartupParameter.h"

#include <cstring>
#include <string>

namespace Zelk::Farlink
{
namespace
{
bool ReadUser(const FJsonObject& Object, const TCHAR* Name, QNV_ProductUserId& Out)
{
	FString Text;
	if (!JsonReadString(JsonObjectGetField(Object, FStringView(Name)), Text))
	{
		return false;
	}
	// Only a missing or non-string field fails here; whether the id is valid is left to
	// IsCompleteOfType.
	Out = ProductUserIdFromString(Text);
	return true;
}
} // namespace

bool IsStartupInviteType(const FString& Type, const TCHAR* Expected)
{
	// FString's equality folds ASCII letters; the type is compared exactly.
	const int32 Length = static_cast<int32>(std::char_traits<TCHAR>::length(Expected));
	// The length is compared first, so memcmp stays inside both texts. "Invite" and "invite" have
	// equal lengths but differ here.
	return Type.Len() == Length && std::memcmp(*Type, Expected, sizeof(TCHAR) * Length) == 0;
}

bool FStartupInviteParameters::IsCompleteOfType(const TCHAR* Expected) const
{
	return !InviteId.IsEmpty() && IsValidZelkAccountId(FromAccountId) && IsValidZelkAccountId(ToAccountId) && IsValidProductUserId(FromUserId)
		&& IsValidProductUserId(ToUserId) && !Payload.InviteId.IsEmpty() && IsStartupInviteType(Type, Expected);
}

EStartupInviteRead ReadStartupInvite(const FString& InviteId, const FString& FromAccount, const FString& ToAccount, const FString& Base64,
	FStartupInviteParameters& Out)
{
	FString Decoded;
	if (!Base64DecodeToString(Base64, Decoded))
	{
		return EStartupInviteRead::BadBase64;
	}
	// These three are set before the JSON is parsed, so after BadDocument Out can be partly
	// filled.
	Out.FromAccountId = ZelkAccountIdFromString(FromAccount);
	Out.ToAccountId = ZelkAccountIdFromString(ToAccount);
	Out.InviteId = InviteId;
	FJsonVariant Root;
	if (Decoded.IsEmpty() || !ParseJsonText(Decoded, Root))
	{
		return EStartupInviteRead::BadDocument;
	}
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	// The variant may hold the object alternative with a null pointer, so both are tested.
	if (!Object || !*Object)
	{
		return EStartupInviteRead::BadDocument;
	}
	const FJsonObject& Members = **Object;
	// The chain stops at the first field that fails, and fields read before it keep their new
	// values.
	if (!ReadUser(Members, u"from", Out.FromUserId) || !ReadUser(Members, u"to", Out.ToUserId)
		|| !JsonValueToMaybeString(JsonObjectGetField(Members, u"productId"), Out.ProductId)
		|| !JsonValueToMaybeString(JsonObjectGetField(Members, u"sandboxId"), Out.SandboxId)
		|| !JsonValueToMaybeString(JsonObjectGetField(Members, u"deploymentId"), Out.DeploymentId)
		|| !JsonObjectGetField(Members, u"payload").GetIf<4>()
		|| !ParseInvitePayload(JsonObjectGetField(Members, u"payload"), Out.Payload)
		|| !JsonReadString(JsonObjectGetField(Members, u"type"), Out.Type))
	{
		return EStartupInviteRead::BadDocument;
	}
	return EStartupInviteRead::Read;
}

bool ReadStartupInviteParameters(const FLogChannel& Channel, FStartupInviteParameters& Out)
{
	const FString InviteId = ReadStartupParameter(u"QNV_INVITEID");
	const FString From = ReadStartupParameter(u"QNV_INVITEFROM");
	const FString To = ReadStartupParameter(u"QNV_ZELKUSERID");
	const FString Payload = ReadStartupParameter(u"QNV_PAYLOAD");
	// One missing parameter means no startup invite, which is not worth a warning.
	if (InviteId.IsEmpty() || From.IsEmpty() || To.IsEmpty() || Payload.IsEmpty())
	{
		return false;
	}
	switch (ReadStartupInvite(InviteId, From, To, Payload, Out))
	{
	case EStartupInviteRead::BadBase64:
		QNV_LOG(Channel, Warning, u"Failed to decode the startup invite payload");
		return false;
	case EStartupInviteRead::BadDocument:
		QNV_LOG(Channel, Warning, u"Failed to process the startup invite payload");
		return false;
	case EStartupInviteRead::Read:
		break;
	}
	return true;
}
} // namespace Zelk::Farlink
