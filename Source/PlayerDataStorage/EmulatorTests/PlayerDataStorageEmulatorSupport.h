// What the player data storage scenarios against the emulator share: a platform with a cache
// directory and an encryption key, a product user logged in through Connect, the service's
// controls, the application's callbacks recorded, and the C calls driven to their final result
// with the check that none answered inside the call. Header-only; one scenario per process.
#pragma once

#include "CapturedLogLines.h"
#include "CloudStorage/CacheDirectories.h"
#include "ConnectEmulatorSupport.h"
#include "FakePlatformComponents.h"
#include "HAL/FileManager.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "TestSupport.h"
#include "qnv_logging.h"
#include "qnv_playerdatastorage.h"

#include <string>
#include <vector>

namespace PlayerDataStorageEmulator
{
using namespace ConnectEmulatorSupport;

// What one operation's callbacks delivered, in order.
struct FDone
{
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId User = nullptr;
	uint32_t FileCount = 0;
	int CallsInsideTheCall = 0;

	bool IsFinal() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
	QNV_EResult Final() const { return Results.empty() ? QNV_UnexpectedError : Results.back(); }
};

template <typename TInfo>
void QNV_CALL OnDone(const TInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.User = Info->LocalUserId;
	if constexpr (requires { Info->FileCount; })
	{
		Done.FileCount = Info->FileCount;
	}
}

struct FStorage
{
	FEmulatorPlatform Running;
	QNV_ProductUserId User = nullptr;
	std::string CacheRoot;

	QNV_HPlayerDataStorage Handle() const { return QNV_Platform_GetPlayerDataStorageInterface(Running.Handle); }
	std::string Deployment() const { return Utf8Of(Running.Platform->GetDeploymentId()); }
	// "/datastorage" and the route's folder part as sent.
	std::string Folder() const { return "deployment/" + Deployment() + "/private/" + UserText(User); }

	std::string CachePath(const std::string& Name) const
	{
		FString Wide;
		Wide.AppendAnsiChars(Name.c_str(), static_cast<int32>(Name.size()));
		// Where the platform's file layer puts that path on disk.
		return Utf8Of(FFileManager::Get().ToExternalWritePath(*GetPlayerDataStorageCachePath(*Running.Platform, User, Wide)));
	}

	// Stores the bytes of Text as the user's object Name.
	void Seed(const std::string& Name, const std::string& Text) const
	{
		ServiceCall(Running, "datastorage/seed",
			"{\"deployment\":\"" + Deployment() + "\",\"user\":\"" + UserText(User) + "\",\"name\":\"" + Name + "\",\"text\":\"" + Text + "\"}");
	}

	// Issues the call (which must answer nothing inside itself) and ticks until its final result.
	template <typename TCall>
	FDone Run(TCall&& Call) const
	{
		FDone Done;
		Call(Done);
		Done.CallsInsideTheCall = static_cast<int>(Done.Results.size());
		EXPECT_EQ(Done.CallsInsideTheCall, 0) << "a callback ran inside the call";
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.IsFinal(); }));
		return Done;
	}

	void StartQueryFile(FDone& Done, const char* Name, int32_t Version = 1, QNV_ProductUserId As = nullptr) const
	{
		const QNV_PlayerDataStorage_QueryFileOptions Options{Version, As ? As : User, Name};
		QNV_PlayerDataStorage_QueryFile(Handle(), &Options, &Done, &OnDone<QNV_PlayerDataStorage_QueryFileCallbackInfo>);
	}
	void StartQueryFileList(FDone& Done) const
	{
		const QNV_PlayerDataStorage_QueryFileListOptions Options{1, User};
		QNV_PlayerDataStorage_QueryFileList(Handle(), &Options, &Done, &OnDone<QNV_PlayerDataStorage_QueryFileListCallbackInfo>);
	}
	void StartDelete(FDone& Done, const char* Name) const
	{
		const QNV_PlayerDataStorage_DeleteFileOptions Options{1, User, Name};
		QNV_PlayerDataStorage_DeleteFile(Handle(), &Options, &Done, &OnDone<QNV_PlayerDataStorage_DeleteFileCallbackInfo>);
	}
	void StartDuplicate(FDone& Done, const char* Source, const char* Destination) const
	{
		const QNV_PlayerDataStorage_DuplicateFileOptions Options{1, User, Source, Destination};
		QNV_PlayerDataStorage_DuplicateFile(Handle(), &Options, &Done, &OnDone<QNV_PlayerDataStorage_DuplicateFileCallbackInfo>);
	}

	FDone QueryFile(const char* Name) const
	{
		return Run([&](FDone& Done) { StartQueryFile(Done, Name); });
	}
	FDone QueryFileList() const
	{
		return Run([&](FDone& Done) { StartQueryFileList(Done); });
	}
	FDone Delete(const char* Name) const
	{
		return Run([&](FDone& Done) { StartDelete(Done, Name); });
	}
	FDone Duplicate(const char* Source, const char* Destination) const
	{
		return Run([&](FDone& Done) { StartDuplicate(Done, Source, Destination); });
	}

	int32_t Count() const
	{
		const QNV_PlayerDataStorage_GetFileMetadataCountOptions Options{1, User};
		int32_t Out = -1;
		EXPECT_EQ(QNV_PlayerDataStorage_GetFileMetadataCount(Handle(), &Options, &Out), QNV_Success);
		return Out;
	}

	// "name|size|hash|unencrypted" of the cached record, or the result's name.
	std::string Copy(const char* Name) const
	{
		const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions Options{1, User, Name};
		QNV_PlayerDataStorage_FileMetadata* Out = nullptr;
		const QNV_EResult Result = QNV_PlayerDataStorage_CopyFileMetadataByFilename(Handle(), &Options, &Out);
		if (Result != QNV_Success)
		{
			return QNV_EResult_ToString(Result);
		}
		const std::string Text = std::string(Out->Filename) + "|" + std::to_string(Out->FileSizeBytes) + "|" + Out->MD5Hash + "|"
			+ std::to_string(Out->UnencryptedSizeBytes);
		QNV_PlayerDataStorage_FileMetadata_Release(Out);
		return Text;
	}

	uint32 Usage(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::PlayerDataStorage) : nullptr;
		return Metric ? Metric->Count(FString(u"PlayerDataStorageClient"), FString(Api), Kind) : 0;
	}
};

// The library's own components, with the recording analytics fake (events and usage counts).
class FStorageFactory final : public IComponentFactory
{
public:
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<PlatformFakes::FRecordingAnalytics>();
		Out->SetSelf(Out);
		return true;
	}
};

inline std::unique_ptr<IComponentFactory> MakeStorageFactory()
{
	return std::make_unique<FStorageFactory>();
}

// A platform with its own cache directory and a user logged in; ExtraSettings as StartPlatform's.
inline FStorage StartStorage(const std::string& ExtraSettings = std::string())
{
	FStorage Storage;
	// The platform copies the option; the text outlives the call all the same.
	static std::string Root;
	Root = QNVTestTempDirectory() + "/PlayerDataStorageEmulator-" + RunId();
	Storage.CacheRoot = Root;
	GEmulatorCacheDirectory = Root.c_str();
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	Storage.Running = StartPlatform({"AccountsZelkId"}, ExtraSettings, false, &MakeStorageFactory);
	EXPECT_TRUE(WaitForSdkConfig(Storage.Running));
	GEmulatorCacheDirectory = nullptr;
	ServiceCall(Storage.Running, "datastorage/reset");
	const FConnectRecorder Login = LogInProductUser(Storage.Running, "storage-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	Storage.User = Login.User;
	ClearRequestLog(Storage.Running);
	return Storage;
}
} // namespace PlayerDataStorageEmulator
