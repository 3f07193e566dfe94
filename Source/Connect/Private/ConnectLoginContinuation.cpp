// The continuation of a login whose external account is linked to no product user, read from the
// refused grant's body. Apart from the component, so that its fuzz target links nothing else.
#include "ConnectGrantTasks.h"

#include "Json/JsonVariant.h"

namespace Zelk::Farlink
{
TMaybe<FString> ReadLoginContinuation(const TArray<uint8>& Body, const FString& Nonce)
{
	FJsonVariant Root;
	if (Body.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Root))
	{
		return TMaybe<FString>();
	}
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	if (!Object || !*Object)
	{
		return TMaybe<FString>();
	}
	const FString* Token = JsonObjectGetField(**Object, FString(u"continuation_token")).GetIf<3>();
	const FString* Answered = JsonObjectGetField(**Object, FString(u"nonce")).GetIf<3>();
	// FString equality ignores ASCII case.
	if (!Token || Token->IsEmpty() || !Answered || !(*Answered == Nonce))
	{
		return TMaybe<FString>();
	}
	return TMaybe<FString>(*Token);
}
} // namespace Zelk::Farlink
