// Arbitrary bytes as a backend answer: the first byte picks the reader (a response model of the
// QNVAuth or OAuth operations, or the error-body read of the response classification), the rest is
// the body. Properties: no reader crashes, leaks or reads out of bounds; a model that fails to read
// is left empty where the reader promises it; the classification always gives one of its rows.
#include "Backend/BackendResponse.h"
#include "Backend/OAuthOperations.h"
#include "Backend/QNVAuthOperations.h"
#include "FuzzRequire.h"
#include "Logging/LogChannel.h"
#include "Logging/CoreLogChannels.h"

#include <cstddef>
#include <cstdint>

using namespace Zelk::Farlink;

namespace
{
// A response whose status and body the input gives.
class FFuzzResponse final : public IHttpResponse
{
public:
	FString GetURL() const override { return FString(); }
	FString GetURLParameter(const FString&) const override { return FString(); }
	FString GetHeader(const FString&) const override { return FString(u"corr"); }
	TArray<FString> GetAllHeaders() const override { return TArray<FString>(); }
	FString GetContentType() const override { return FString(); }
	int32 GetContentLength() const override { return Body.Num(); }
	const TArray<uint8>& GetContent() override { return Body; }
	int32 GetResponseCode() const override { return Status; }
	FString GetContentAsString() override { return FString(); }

	int32 Status = 0;
	TArray<uint8> Body;
};

template <typename TModel>
bool Read(const TArray<uint8>& Body)
{
	TModel Model;
	return ReadBackendModel(Body, Model);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0 || Size > 65536)
	{
		return 0;
	}
	TArray<uint8> Body;
	Body.Reserve(static_cast<int32>(Size - 1));
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Body.Add(Data[Index]);
	}
	switch (Data[0] % 8)
	{
	case 0:
		Read<QNVAuth::Schema::FQnvTokenResponse>(Body);
		break;
	case 1:
		Read<QNVAuth::Schema::FDeviceIdResponse>(Body);
		break;
	case 2:
	{
		QNVAuth::Schema::FJwksResponse Keys;
		if (!ReadBackendModel(Body, Keys))
		{
			Require(Keys.Keys.Num() == 0);
		}
		break;
	}
	case 3:
		Read<QNVAuth::Schema::FTurnCredentialsResponse>(Body);
		break;
	case 4:
		Read<QNVAuth::Schema::FSearchResults>(Body);
		break;
	case 5:
	{
		QNVAuth::Schema::FSearchProductUsersResponseV8 Users;
		if (!ReadBackendModel(Body, Users))
		{
			Require(Users.ProductUsers.IsEmpty());
		}
		break;
	}
	case 6:
	{
		OAuth::Schema::FAccountsResponse Accounts;
		if (!ReadBackendModel(Body, Accounts))
		{
			Require(Accounts.Accounts.Num() == 0);
		}
		break;
	}
	default:
	{
		const TStrongPtr<FFuzzResponse> Response = MakeStrong<FFuzzResponse>();
		Response->Status = 400 + (Data[0] >> 3) % 8;
		Response->Body = Body;
		QNV_EResult Result = QNV_Success;
		FString Text;
		Require(ClassifyBackendResponse(u"Fuzz", u"Read", TStrongPtr<IHttpResponse>(Response), Result, Text));
		Require(Result != QNV_Success);
		Require(!Text.IsEmpty());
		break;
	}
	}
	return 0;
}
