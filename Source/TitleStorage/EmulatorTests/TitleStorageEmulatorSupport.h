// What the title storage scenarios against the emulator share: a platform of the library's own
// components (with a recording analytics component) that has a cache directory and the
// application's key, files seeded through the emulator's container codec, the C calls driven to
// their final result with every callback recorded, and the cache files read back. Header-only; one
// scenario per process.
#pragma once

#include "CacheFileReading.h"
#include "CapturedLogLines.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "ConnectEmulatorSupport.h"
#include "Misc/Base64.h"
#include "Misc/SdkClock.h"
#include "TestSupport.h"
#include "TitleStorage/TitleStorageClient.h"
#include "qnv_logging.h"
#include "qnv_titlestorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace TitleStorageEmulatorSupport
{
using namespace ConnectEmulatorSupport;
using namespace CacheFileTest;

// The key EmulatorPlatformOptions gives every platform.
constexpr const char* AppKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* OtherKeyHex = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
constexpr const char* Deployment = "deployment-1";
constexpr const char* MatchPath = "/titlestorage/v2/match/deployment/deployment-1/titlestorage/";
constexpr const char* TagPath = "/titlestorage/v2/tag/deployment/deployment-1/titlestorage/";
constexpr const char* LinkPrefix = "/titlestorage/links/";

class FTitleStorageFactory final : public IComponentFactory
{
public:
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FRecordingAnalytics>();
		Out->SetSelf(Out);
		return true;
	}
};

inline std::unique_ptr<IComponentFactory> MakeTitleStorageFactory()
{
	return std::make_unique<FTitleStorageFactory>();
}

// A platform against a freshly reset QNVAuth module and title storage service, with a cache
// directory of its own unless bWithCache is false; both configuration documents applied and the
// request log emptied. The cache directory is the scenario process's own (the game's directory is
// used as given, so scenarios running at once must not share one); its platforms share it, and
// what an earlier process of the same id left there is removed first.
inline FEmulatorPlatform StartTitlePlatform(bool bIsServer = false, const std::string& ExtraSettings = std::string(), bool bWithCache = true)
{
	static std::string CacheRoot;
	if (CacheRoot.empty())
	{
		CacheRoot = QNVTestTempDirectory() + "/TitleStorageEmulator-" + std::to_string(getpid());
		std::error_code Ignored;
		std::filesystem::remove_all(CacheRoot, Ignored);
	}
	GEmulatorCacheDirectory = bWithCache ? CacheRoot.c_str() : nullptr;
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	EmulatorControl("service/titlestorage/reset");
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, NoShutdownWait + ExtraSettings, false, &MakeTitleStorageFactory, bIsServer);
	EXPECT_TRUE(WaitForSdkConfig(Running));
	ClearRequestLog(Running);
	return Running;
}

inline QNV_HTitleStorage TitleOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetTitleStorageInterface(Running.Handle);
}

inline FTitleStorageClient& Client(const FEmulatorPlatform& Running)
{
	return *ComponentBehindHandle<FTitleStorageClient>(TitleOf(Running));
}

inline const std::vector<FRecordingAnalytics::FEvent>& Events(const FEmulatorPlatform& Running)
{
	return ComponentAs<FRecordingAnalytics>(Running.Platform->GetAnalytics())->Events;
}

inline QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

inline std::string Base64Of(const std::vector<uint8>& Bytes)
{
	const FString Text = Base64Encode(Bytes.data(), static_cast<int32>(Bytes.size()));
	return Utf8Of(Text);
}

inline std::vector<uint8> BytesOf(const std::string& Base64)
{
	const FString Text = WideOf(Base64);
	std::vector<uint8> Out(static_cast<SIZE_T>(Base64GetDecodedSize(*Text, Text.Len())));
	EXPECT_TRUE(Base64Decode(*Text, Text.Len(), Out.data(), static_cast<int32>(Out.size()), EBase64Alphabet::Standard));
	return Out;
}

inline std::vector<uint8> Payload(SIZE_T Size)
{
	std::vector<uint8> Bytes(Size);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Index * 131 + Index / 5) & 0xFF);
	}
	return Bytes;
}

// Seeds Name with Bytes, as the title container under Key (hex) when given, else raw; Extra are
// more members of the seed ("\"tags\":[\"a\"]"). The stored bytes.
inline std::vector<uint8> Seed(const FEmulatorPlatform& Running, const std::string& Name, const std::vector<uint8>& Bytes,
	const std::string& Key = AppKeyHex, const std::string& Extra = std::string())
{
	std::string Body = "{\"deployment\":\"" + std::string(Deployment) + "\",\"name\":\"" + Name + "\",\"base64\":\"" + Base64Of(Bytes) + "\"";
	if (!Key.empty())
	{
		Body += ",\"key\":\"" + Key + "\"";
	}
	if (!Extra.empty())
	{
		Body += "," + Extra;
	}
	return BytesOf(JsonMember(ServiceCall(Running, "titlestorage/seed", Body + "}"), u"base64"));
}

inline std::string CachePathOf(const FEmulatorPlatform& Running, const std::string& Name)
{
	return Utf8Of(GetTitleStorageCachePath(*Running.Platform, WideOf(Name)));
}

inline std::string ScratchPathOf(const FEmulatorPlatform& Running, const std::string& Name)
{
	return Utf8Of(GetTitleStorageScratchPath(*Running.Platform, WideOf(Name)));
}

inline bool FileExists(const FEmulatorPlatform& Running, const std::string& Path)
{
	return Running.Platform->GetFilesystem().FileExists(WideOf(Path));
}

// The registry file's records, read as the registry reads it; false when it does not read.
inline bool ReadRegistry(const FEmulatorPlatform& Running, int64& OutLastClear, FTitleCacheEntries& OutEntries)
{
	const FString Path = GetTitleStorageCacheDirectory(*Running.Platform) + FString(u"/") + FTitleStorageCacheRegistry::RegistryFileName();
	std::unique_ptr<FArchive> Reader = Running.Platform->GetFilesystem().OpenReader(Path);
	return Reader && ReadRegistryFile(*Reader, OutLastClear, OutEntries) == ERegistryFileRead::Loaded;
}

// What one asynchronous call's callbacks delivered, in order.
struct FDone
{
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId LocalUserId = nullptr;
	uint32_t FileCount = 0;
	std::string Filename;
	bool IsFinal() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};

inline void QNV_CALL OnQueryFile(const QNV_TitleStorage_QueryFileCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
}

inline void QNV_CALL OnQueryFileList(const QNV_TitleStorage_QueryFileListCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
	Done.FileCount = Info->FileCount;
}

inline void QNV_CALL OnDeleteCache(const QNV_TitleStorage_DeleteCacheCallbackInfo* Info)
{
	FDone& Done = *static_cast<FDone*>(Info->ClientData);
	Done.Results.push_back(Info->ResultCode);
	Done.LocalUserId = Info->LocalUserId;
}

// Starts Call (which makes one asynchronous call with &Done) and ticks to its final result; no
// callback may run inside the call.
template <typename TCall>
FDone RunCall(const FEmulatorPlatform& Running, TCall&& Call)
{
	FDone Done;
	Call(Done);
	EXPECT_TRUE(Done.Results.empty()) << "a callback ran inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.IsFinal(); }));
	return Done;
}

inline FDone QueryFile(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* Name, int32_t Version = 1)
{
	const QNV_TitleStorage_QueryFileOptions Options{Version, User, Name};
	return RunCall(Running, [&](FDone& Done) { QNV_TitleStorage_QueryFile(TitleOf(Running), &Options, &Done, &OnQueryFile); });
}

inline FDone QueryTags(const FEmulatorPlatform& Running, QNV_ProductUserId User, std::vector<const char*> Tags)
{
	const QNV_TitleStorage_QueryFileListOptions Options{1, User, Tags.data(), static_cast<uint32_t>(Tags.size())};
	return RunCall(Running, [&](FDone& Done) { QNV_TitleStorage_QueryFileList(TitleOf(Running), &Options, &Done, &OnQueryFileList); });
}

inline uint32_t Count(const FEmulatorPlatform& Running, QNV_ProductUserId User = nullptr)
{
	const QNV_TitleStorage_GetFileMetadataCountOptions Options{1, User};
	return QNV_TitleStorage_GetFileMetadataCount(TitleOf(Running), &Options);
}

struct FCopied
{
	QNV_EResult Result = QNV_UnexpectedError;
	int32_t ApiVersion = 0;
	std::string Filename;
	std::string Hash;
	uint32_t Size = 0;
	uint32_t Unencrypted = 0;
};

inline FCopied Copied(QNV_EResult Result, QNV_TitleStorage_FileMetadata* Metadata)
{
	FCopied Out;
	Out.Result = Result;
	if (Metadata)
	{
		Out.ApiVersion = Metadata->ApiVersion;
		Out.Filename = Metadata->Filename;
		Out.Hash = Metadata->MD5Hash;
		Out.Size = Metadata->FileSizeBytes;
		Out.Unencrypted = Metadata->UnencryptedSizeBytes;
	}
	QNV_TitleStorage_FileMetadata_Release(Metadata);
	return Out;
}

inline FCopied CopyByName(const FEmulatorPlatform& Running, const char* Name, QNV_ProductUserId User = nullptr)
{
	const QNV_TitleStorage_CopyFileMetadataByFilenameOptions Options{1, User, Name};
	QNV_TitleStorage_FileMetadata* Metadata = nullptr;
	const QNV_EResult Result = QNV_TitleStorage_CopyFileMetadataByFilename(TitleOf(Running), &Options, &Metadata);
	return Copied(Result, Metadata);
}

inline FCopied CopyAt(const FEmulatorPlatform& Running, uint32_t Index)
{
	const QNV_TitleStorage_CopyFileMetadataAtIndexOptions Options{1, nullptr, Index};
	QNV_TitleStorage_FileMetadata* Metadata = nullptr;
	const QNV_EResult Result = QNV_TitleStorage_CopyFileMetadataAtIndex(TitleOf(Running), &Options, &Metadata);
	return Copied(Result, Metadata);
}

// One read's callbacks: the completion's results, every chunk (its bytes, whether flagged last and
// the total it named) and every progress report.
struct FRead
{
	struct FChunk
	{
		std::vector<uint8> Bytes;
		bool bLast = false;
		uint32_t Total = 0;
	};
	std::vector<QNV_EResult> Results;
	std::string Filename;
	std::vector<FChunk> Chunks;
	std::vector<std::pair<uint32_t, uint32_t>> Progress;
	// The data callback's answer: to every chunk, or from AnswerAt on.
	QNV_TitleStorage_EReadDataResult Answer = QNV_TS_RR_ContinueReading;
	size_t AnswerAt = 0;
	QNV_HTitleStorageFileTransferRequest Handle = nullptr;

	bool IsFinal() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
	std::vector<uint8> Delivered() const
	{
		std::vector<uint8> All;
		for (const FChunk& Chunk : Chunks)
		{
			All.insert(All.end(), Chunk.Bytes.begin(), Chunk.Bytes.end());
		}
		return All;
	}
	bool AnyLastChunk() const
	{
		for (const FChunk& Chunk : Chunks)
		{
			if (Chunk.bLast)
			{
				return true;
			}
		}
		return false;
	}
};

inline QNV_TitleStorage_EReadDataResult QNV_CALL OnReadData(const QNV_TitleStorage_ReadFileDataCallbackInfo* Info)
{
	FRead& Read = *static_cast<FRead*>(Info->ClientData);
	const uint8* Bytes = static_cast<const uint8*>(Info->DataChunk);
	Read.Chunks.push_back(FRead::FChunk{std::vector<uint8>(Bytes, Bytes + Info->DataChunkLengthBytes), Info->bIsLastChunk == QNV_TRUE,
		Info->TotalFileSizeBytes});
	return Read.Chunks.size() > Read.AnswerAt ? Read.Answer : QNV_TS_RR_ContinueReading;
}

inline void QNV_CALL OnReadProgress(const QNV_TitleStorage_FileTransferProgressCallbackInfo* Info)
{
	static_cast<FRead*>(Info->ClientData)->Progress.emplace_back(Info->BytesTransferred, Info->TotalFileSizeBytes);
}

inline void QNV_CALL OnReadDone(const QNV_TitleStorage_ReadFileCallbackInfo* Info)
{
	FRead& Read = *static_cast<FRead*>(Info->ClientData);
	Read.Results.push_back(Info->ResultCode);
	Read.Filename = Info->Filename ? Info->Filename : "(null)";
}

inline QNV_TitleStorage_ReadFileOptions ReadOptions(QNV_ProductUserId User, const char* Name, uint32_t Chunk)
{
	return QNV_TitleStorage_ReadFileOptions{1, User, Name, Chunk, &OnReadData, &OnReadProgress};
}

// Starts the read into Read (its handle kept there).
inline void StartRead(const FEmulatorPlatform& Running, FRead& Read, const QNV_TitleStorage_ReadFileOptions& Options)
{
	Read.Handle = QNV_TitleStorage_ReadFile(TitleOf(Running), &Options, &Read, &OnReadDone);
}

// A read of Name in chunks of Chunk bytes, ticked to its final result.
inline void ReadFile(const FEmulatorPlatform& Running, FRead& Read, QNV_ProductUserId User, const char* Name, uint32_t Chunk)
{
	StartRead(Running, Read, ReadOptions(User, Name, Chunk));
	EXPECT_TRUE(Read.Results.empty()) << "a callback ran inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Read.IsFinal(); }));
	QNV_TitleStorageFileTransferRequest_Release(Read.Handle);
	Read.Handle = nullptr;
}

inline std::vector<FLoggedRequest> LinkGets(const FEmulatorPlatform& Running)
{
	return LoggedRequests(Running, LinkPrefix);
}
} // namespace TitleStorageEmulatorSupport
