// Arbitrary bytes as a backend answer: the first byte picks the reader (a response model of the
// backend operations, the lobby document among them, or the error-body read of the response classification), the rest is
// the body. Properties: no reader crashes, leaks or reads out of bounds; a model that fails to read
// is left empty where the reader promises it; the classification always gives one of its rows.
#include "Backend/BackendResponse.h"
#include "Backend/LobbyOperations.h"
#include "Backend/MetricsOperations.h"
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
void Read(const TArray<uint8>& Body)
{
	TModel Model;
	ReadBackendModel(Body, Model);
}

// A reader whose model must come back empty when the read fails: no partial model reaches a caller.
template <typename TModel, typename TIsEmpty>
void ReadAllOrNothing(const TArray<uint8>& Body, TIsEmpty IsEmpty)
{
	TModel Model;
	if (!ReadBackendModel(Body, Model))
	{
		Require(IsEmpty(Model));
	}
}

void ClassifyErrorBody(uint8 Selector, const TArray<uint8>& Body)
{
	const TStrongPtr<FFuzzResponse> Response = MakeStrong<FFuzzResponse>();
	Response->Status = 400 + Selector % 8;
	Response->Body = Body;
	QNV_EResult Result = QNV_Success;
	FString Text;
	Require(ClassifyBackendResponse(u"Fuzz", u"Read", TStrongPtr<IHttpResponse>(Response), Result, Text));
	Require(Result != QNV_Success);
	Require(!Text.IsEmpty());
}

using FReader = void (*)(const TArray<uint8>& Body);

// Every model reader of the backend operations. A first input byte below 0xF0 picks one (modulo
// the count): new readers go at the end, so the committed seeds keep their readers.
const FReader Readers[] = {
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FQnvTokenResponse>(Body); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FDeviceIdResponse>(Body); },
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<QNVAuth::Schema::FJwksResponse>(Body, [](const auto& Keys) { return Keys.Keys.Num() == 0; }); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FTurnCredentialsResponse>(Body); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FSearchResults>(Body); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<QNVAuth::Schema::FSearchProductUsersResponseV8>(Body,
		                                                                 [](const auto& Users) { return Users.ProductUsers.IsEmpty(); });
	},
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<OAuth::Schema::FAccountsResponse>(Body, [](const auto& Accounts) { return Accounts.Accounts.Num() == 0; }); },
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FLobbyInfoFrame>(Body); },
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FSessionPublicData>(Body); },
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FFilterResultDTO>(Body); },
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<Lobby::Schema::FInvitesList>(Body, [](const auto& List) { return List.Invites.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Metrics::Schema::FEtEventStreamResponse>(Body,
		                                                           [](const auto& Answer) { return !Answer.CreatedSessions.HasValue(); });
	},
};
constexpr size_t NumReaders = sizeof(Readers) / sizeof(Readers[0]);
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
	// The top sixteen selector values go to the error-body read of the classification, so that
	// adding a reader never moves a seed of it.
	if (Data[0] >= 0xF0)
	{
		ClassifyErrorBody(static_cast<uint8>(Data[0] & 0x0F), Body);
	}
	else
	{
		Readers[Data[0] % NumReaders](Body);
	}
	return 0;
}
