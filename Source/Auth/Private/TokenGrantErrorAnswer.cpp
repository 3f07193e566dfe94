/*
 * Reads the JSON body of a failed token grant and decides whether the login can still go on from
 * it. The result code picks the members that are needed, and a body that has them becomes a value
 * in alternative 0 of the result, although the backend answered with an error. Anything else is
 * logged and becomes QNV_UnrecognizedResponse in alternative 1.
 */
#include "TokenGrantRequestTasks.h"

#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"

namespace Zelk::Farlink
{
namespace
{
// The value of a string member of the error body's root object: unset when the body is no JSON
// object, the member is absent or null; bOutWrongKind when it is there but not a string.
TMaybe<FString> ReadErrorBodyString(const FJsonVariant& Root, const TCHAR* Name, bool& bOutWrongKind)
{
	bOutWrongKind = false;
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	if (!Object || !*Object)
	{
		return TMaybe<FString>();
	}
	const FJsonVariant& Value = JsonObjectGetField(**Object, FString(Name));
	if (const FString* Text = Value.GetIf<3>())
	{
		return TMaybe<FString>(*Text);
	}
	// A member such as 7 or true sets the flag, so a caller can tell a malformed member from one
	// left out, though both come back unset.
	bOutWrongKind = Value.GetKind() != EJsonVariantKind::Null;
	return TMaybe<FString>();
}

// An empty body never reaches the parser, and well-formed JSON whose root is an array or a bare
// string is refused as well.
bool ParseErrorBody(const TArray<uint8>& Body, FJsonVariant& OutRoot)
{
	return !Body.IsEmpty() && ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), OutRoot)
		&& OutRoot.GetKind() == EJsonVariantKind::Object;
}

} // namespace

FTokenGrantResult ReadTokenGrantErrorAnswer(QNV_EResult Code, const TArray<uint8>& Body)
{
	FJsonVariant Root;
	const bool bObject = ParseErrorBody(Body, Root);
	bool bWrongKind = false;
	if (Code == QNV_Auth_ExternalAuthNotLinked)
	{
		// The wrong-kind flag is not consulted on this path: a missing token and a malformed one
		// both leave nothing to continue with.
		const TMaybe<FString> Continuation = bObject ? ReadErrorBodyString(Root, u"continuation", bWrongKind) : TMaybe<FString>();
		if (Continuation.HasValue())
		{
			FExternalAuthNotLinked NotLinked;
			NotLinked.ContinuationToken = Continuation.Get();
			return FTokenGrantResult(TOneOfIndex<0>{}, FTokenGrantValue(TOneOfIndex<2>{}, std::move(NotLinked)));
		}
		QNV_LOG(LogQNVAuth, Warning,
			u"FTokenGrantRequestTask received external auth not found error without the required fields. Error will be reported as QNV_UnrecognizedResponse");
		return FTokenGrantResult(TOneOfIndex<1>{}, QNV_UnrecognizedResponse);
	}
	// Any code other than QNV_Auth_ExternalAuthNotLinked is read as a corrective action, so
	// callers must filter the codes first.
	const TMaybe<FString> Url = bObject ? ReadErrorBodyString(Root, u"continuationUrl", bWrongKind) : TMaybe<FString>();
	bool bTokenWrongKind = false;
	const TMaybe<FString> Token = bObject ? ReadErrorBodyString(Root, u"continuation", bTokenWrongKind) : TMaybe<FString>();
	// The address is required and the token optional, but a malformed token spoils the answer: an
	// address alone passes with the token unset, while an address with "continuation": 7 is
	// rejected.
	if (Url.HasValue() && !bTokenWrongKind)
	{
		FCorrectiveActionRequired Corrective;
		Corrective.ContinuationUrl = Url.Get();
		Corrective.ContinuationToken = Token;
		return FTokenGrantResult(TOneOfIndex<0>{}, FTokenGrantValue(TOneOfIndex<1>{}, std::move(Corrective)));
	}
	QNV_LOG(LogQNVAuth, Warning,
		u"FTokenGrantRequestTask received corrective action error result without the required fields. Error will be reported as QNV_UnrecognizedResponse");
	return FTokenGrantResult(TOneOfIndex<1>{}, QNV_UnrecognizedResponse);
}
} // namespace Zelk::Farlink
