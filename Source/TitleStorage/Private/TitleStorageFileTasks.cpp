// The title storage component's file tasks: the hash of a cached copy and the read of a cached copy
// into the application's data callback (the container's header: TitleContainerHeader.h).
#include "TitleStorageTasks.h"

#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "EncryptionContextOpenSSL.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/TraceScope.h"
#include "Platform/Filesystem.h"
#include "TitleContainerHeader.h"
#include "TitleStorage/TitleStorageClient.h"

#include <algorithm>

namespace Zelk::Farlink
{
namespace
{
// AES-256 takes a key of exactly 32 bytes; CreateRequest refuses a key of another length before
// building a decryptor.
constexpr int32 KeyBytes = 32;

// Both tasks find the copy through this one path. It can be empty, which callers test before
// opening anything.
FString CachePathOf(IPlatformInterface& Platform, const FTitleStorageReadFileRequest& Request)
{
	return GetTitleStorageCachePath(Platform, Request.FileKey.GetFilename());
}
} // namespace

// Both local tasks share this base: CreateRequest opens and checks the copy, Tick works through it
// a chunk at a time, and TriggerCompletion reports the outcome. The platform has to be acquired
// before each use and may be gone by then, while the request is used directly.
FTitleStorageLocalTask::FTitleStorageLocalTask(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FTitleStorageReadFileRequest>& InRequest)
	: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), InRequest->LocalUserId)
	, Platform(InPlatform)
	, Request(InRequest)
{
}

// The code is stored before the state changes, so a completion that follows from the change finds
// it. Finished is neither Succeeded nor Cancelled, which makes the completion fall back on the
// stored code.
void FTitleStorageLocalTask::Fail(QNV_EResult Code)
{
	Result = Code;
	SetState(EBackendTaskState::Finished);
}

FTitleStorageTaskHashFile::FTitleStorageTaskHashFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FTitleStorageReadFileRequest>& InRequest, FOnHashed&& InOnHashed)
	: FTitleStorageLocalTask(InPlatform, InRequest)
	, OnHashed(std::move(InOnHashed))
{
	// Allocated once and reused by each tick, so memory use does not grow with the file.
	Buffer.SetNumZeroed(ChunkBytes);
}

QNV_EResult FTitleStorageTaskHashFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned)
	{
		const FString Path = CachePathOf(*Pinned, *Request);
		Reader = Path.IsEmpty() ? nullptr : Pinned->GetFilesystem().OpenReader(Path);
	}
	// Missing metadata gives -1, which matches no real file size, so the copy is refused. A copy
	// whose size differs from the metadata is refused the same way, without spending time on
	// hashing it.
	const int64 ExpectedSize = Request->Metadata.HasValue() ? Request->Metadata.Get().FileSizeBytes : -1;
	if (Reader && Reader->TotalSize() == ExpectedSize)
	{
		return QNV_Success;
	}
	Result = QNV_UnexpectedError;
	return QNV_UnexpectedError;
}

void FTitleStorageTaskHashFile::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageTaskHashFile::Tick");
	if (GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (Request->GetFileRequestState() == QNV_Canceled)
	{
		Result = QNV_Canceled;
		SetState(EBackendTaskState::Cancelled);
		return;
	}
	const int64 Total = Reader ? Reader->TotalSize() : 0;
	// An empty copy hashes to the digest of nothing.
	if (Reader && !Reader->IsError() && (BytesRead < Total || Total == 0))
	{
		// The last read is shorter: a file of ChunkBytes + 10 bytes takes two ticks, the second
		// reading 10. For an empty file Count is 0, nothing is read, and the digest is finished in
		// the first tick.
		const int64 Count = std::min<int64>(ChunkBytes, Total - BytesRead);
		if (Count > 0)
		{
			Reader->Serialize(Buffer.GetData(), Count);
		}
		// Checked after the read and before the digest is updated, so bytes from a failed read are
		// never hashed; control then falls through to Fail.
		if (!Reader->IsError())
		{
			Md5.Update(Buffer.GetData(), static_cast<SIZE_T>(Count));
			BytesRead += Count;
			if (BytesRead >= Total)
			{
				uint8 Digest[FMd5Context::DigestSize];
				Md5.Final(Digest);
				Hash = FString();
				for (const uint8 Byte : Digest)
				{
					// Two uppercase digits per byte, with a leading zero kept: 10 becomes "0A".
					// The 16 bytes of an MD5 digest give 32 characters, and a comparison has to
					// allow for the letter case.
					Hash += FString::Printf(u"%02X", static_cast<uint32>(Byte));
				}
				Result = QNV_Success;
				SetState(EBackendTaskState::Succeeded);
			}
			return;
		}
	}
	Fail(QNV_UnexpectedError);
}

void FTitleStorageTaskHashFile::TriggerCompletion()
{
	// The file is closed before the callback runs, so the callback can replace or delete the copy
	// without this task still holding it open.
	Reader.reset();
	if (OnHashed.IsSet())
	{
		const QNV_EResult Code = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled : (Result.HasValue() ? Result.Get() : QNV_Success);
		FOnHashed Once = std::move(OnHashed);
		Once.Invoke(Code, Hash);
	}
}

FTitleStorageTaskReadFile::FTitleStorageTaskReadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FTitleStorageReadFileRequest>& InRequest, FOnCopyMissing&& InOnCopyMissing)
	: FTitleStorageLocalTask(InPlatform, InRequest)
	, OnCopyMissing(std::move(InOnCopyMissing))
{
}

FTitleStorageTaskReadFile::~FTitleStorageTaskReadFile()
{
	// The reader was built on a reference to the proxy, so it has to go first; the other order
	// would leave it pointing at a destroyed archive.
	Reader.reset();
	Proxy.reset();
}

// Opens the cached copy, validates its header and key, and sets up background decryption for Tick.
// Each refusal also leaves its code in Result, where TriggerCompletion picks it up.
QNV_EResult FTitleStorageTaskReadFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const FString Path = Pinned ? CachePathOf(*Pinned, *Request) : FString();
	std::unique_ptr<FArchive> File = Path.IsEmpty() ? nullptr : Pinned->GetFilesystem().OpenReader(Path);
	const auto Refuse = [this](QNV_EResult Code) {
		Result = Code;
		return Code;
	};
	// Only a file that is really absent goes back for download; one that exists but cannot be
	// opened is an error. The path is non-empty only if the platform was acquired, so Pinned can
	// be dereferenced here.
	if (!File && OnCopyMissing.IsSet() && !Path.IsEmpty() && !Pinned->GetFilesystem().FileExists(Path))
	{
		bCopyMissing = true;
		return Refuse(QNV_NotFound);
	}
	if (!File)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Could not open file for reading.");
		return Refuse(QNV_UnexpectedError);
	}
	// The application's key as it is: title files are the same for every user.
	const TArray<uint8>& Key = Pinned->GetEncryptionKey();
	if (Key.Num() != KeyBytes)
	{
		return Refuse(QNV_TitleStorage_EncryptionKeyNotSet);
	}
	FEncryptionContextOpenSSL* Crypto = Pinned->GetPlatformCrypto();
	if (!Crypto)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Could not create encryption context.");
		return Refuse(QNV_UnexpectedError);
	}
	FTitleContainerHeader Header;
	switch (ReadTitleContainerHeader(*File, Header))
	{
	case ETitleContainerHeaderVerdict::Valid:
		break;
	case ETitleContainerHeaderVerdict::TooSmall:
		QNV_LOG(LogQNVTitleStorage, Error, u"Reading file that is too small to be correct (possibly corrupted data).");
		return Refuse(QNV_TitleStorage_FileCorrupted);
	case ETitleContainerHeaderVerdict::WrongMagic:
		QNV_LOG(LogQNVTitleStorage, Error, u"Reading file with wrong magic number (possibly corrupted data).");
		return Refuse(QNV_TitleStorage_FileCorrupted);
	case ETitleContainerHeaderVerdict::WrongHeaderSize:
		QNV_LOG(LogQNVTitleStorage, Error, u"Reading file with wrong header size (possibly corrupted data).");
		return Refuse(QNV_TitleStorage_FileCorrupted);
	case ETitleContainerHeaderVerdict::NewerVersion:
		return Refuse(QNV_TitleStorage_FileHeaderHasNewerVersion);
	case ETitleContainerHeaderVerdict::PayloadTooLarge:
		QNV_LOG(LogQNVTitleStorage, Error, u"Reading file with a payload size beyond 32 bits (possibly corrupted data).");
		// Marks the copy for deletion in TriggerCompletion. A header from a newer version, by
		// contrast, leaves the file in place.
		bDeleteCopy = true;
		return Refuse(QNV_TitleStorage_FileCorrupted);
	case ETitleContainerHeaderVerdict::SizeMismatch:
		QNV_LOG(LogQNVTitleStorage, Error, u"Reading file whose size differs from its header (possibly corrupted data).");
		bDeleteCopy = true;
		return Refuse(QNV_TitleStorage_FileCorrupted);
	case ETitleContainerHeaderVerdict::InputError:
	default:
		QNV_LOG(LogQNVTitleStorage, Error, u"Could not read file: input error.");
		return Refuse(QNV_UnexpectedError);
	}
	// A valid header has a payload size within 32 bits, which the uint32 casts in Tick and the
	// data callback rely on.
	PayloadSize = Header.PayloadSize;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto->CreateAes256GcmDecryptor(TArrayView<const uint8>(Key.GetData(), Key.Num()),
		TArrayView<const uint8>(Header.InitializationVector, 12), TArrayView<const uint8>(Header.AuthTag, 16));
	Proxy = CreateDecryptingArchive(File, Decryptor, PayloadSize);
	if (!Proxy)
	{
		return Refuse(QNV_UnexpectedError);
	}
	Reader = std::make_unique<FAsyncReader>(*Proxy, GetStorageThreadMask());
	// A chunk is never more than the payload nor more than the reader can hold ready.
	const int64 Room = std::min<int64>({static_cast<int64>(Request->ChunkLengthBytes), PayloadSize, FAsyncReader::LargestChunk});
	// At least one byte, even for an empty payload. With a chunk length of 0, an empty buffer
	// would keep Count at 0 in Tick and the read would never advance.
	Buffer.SetNumZeroed(static_cast<int32>(std::max<int64>(Room, 1)));
	return QNV_Success;
}

// The proxy belongs to the reader while it runs, so VerifyFinal is called only after this wait.
void FTitleStorageTaskReadFile::StopReader()
{
	if (Reader)
	{
		Reader->StopAndWait();
	}
}

// The deletion flag is set and the reader stopped before Fail changes the state, so the completion
// sees both.
void FTitleStorageTaskReadFile::FailCorrupted()
{
	QNV_LOG(LogQNVTitleStorage, Error, u"Cached file does not decrypt (possibly corrupted data). Filename=[%s]", *Request->FileKey.GetFilename());
	bDeleteCopy = true;
	StopReader();
	Fail(QNV_TitleStorage_FileCorrupted);
}

// Delivers at most one chunk per tick, and none while the reader has nothing ready.
void FTitleStorageTaskReadFile::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageTaskReadFile::Tick");
	if (GetState() != EBackendTaskState::Running || !Reader)
	{
		return;
	}
	const uint32 Remaining = static_cast<uint32>(PayloadSize) - BytesDelivered;
	const int64 Count = std::min<int64>({static_cast<int64>(Buffer.Num()), static_cast<int64>(Remaining), Reader->GetAvailableBytes()});
	if (Count == 0)
	{
		// Only an empty payload gets here with nothing remaining: a longer one already succeeds in
		// the tick that delivers its last byte.
		if (Remaining == 0)
		{
			// An empty payload: its tag still has to hold.
			StopReader();
			if (Proxy->VerifyFinal())
			{
				SetState(EBackendTaskState::Succeeded);
			}
			else
			{
				FailCorrupted();
			}
		}
		else if (Reader->HasFailed())
		{
			FailCorrupted();
		}
		return;
	}
	if (Request->GetFileRequestState() == QNV_Canceled)
	{
		StopReader();
		SetState(EBackendTaskState::Cancelled);
		return;
	}
	// GCM hands out plaintext before it checks the tag: the last piece leaves only once the whole
	// payload is known to be what the backend stored.
	const bool bLast = static_cast<int64>(BytesDelivered) + Count == PayloadSize;
	// With a payload of 10 bytes and chunks of 4, the pieces are 4, 4 and 2; at offset 8 the sum
	// reaches 10 and the tag is checked. Count never exceeds the bytes already available, so the
	// piece can still be taken from the stopped reader.
	if (bLast)
	{
		StopReader();
		if (!Proxy->VerifyFinal())
		{
			FailCorrupted();
			return;
		}
	}
	Reader->Serialize(Buffer.GetData(), Count);
	if (Reader->IsError())
	{
		FailCorrupted();
		return;
	}
	if (!Request->OnData.IsSet())
	{
		StopReader();
		Fail(QNV_TitleStorage_UserErrorFromDataCallback);
		return;
	}
	// The callback gets the piece, its length, its offset in the payload and the full size. The
	// buffer is overwritten by the next piece, so the application has to copy what it wants to
	// keep.
	const int32 Answer = Request->OnData.Invoke(Buffer.GetData(), static_cast<uint32>(Count), BytesDelivered, static_cast<uint32>(PayloadSize));
	switch (Answer)
	{
	case QNV_TS_RR_ContinueReading:
		// The offset moves only when the application asks to continue.
		BytesDelivered += static_cast<uint32>(Count);
		if (BytesDelivered == static_cast<uint32>(PayloadSize))
		{
			SetState(EBackendTaskState::Succeeded);
		}
		break;
	case QNV_TS_RR_FailRequest:
		StopReader();
		Fail(QNV_TitleStorage_UserErrorFromDataCallback);
		break;
	case QNV_TS_RR_CancelRequest:
		StopReader();
		SetState(EBackendTaskState::Cancelled);
		break;
	default:
		QNV_LOG(LogQNVTitleStorage, Error, u"User returned unexpected value from Download Delegate.");
		StopReader();
		Fail(QNV_InvalidParameters);
		break;
	}
}

void FTitleStorageTaskReadFile::TriggerCompletion()
{
	Reader.reset();
	Proxy.reset();
	// The request is not completed on this path: the handler takes over and the same request goes
	// on to a download. A cancelled request starts no download and is completed below.
	if (bCopyMissing && Request->GetFileRequestState() != QNV_Canceled)
	{
		QNV_LOG(LogQNVTitleStorage, Verbose, u"Cached file vanished before it was read, need to download. Filename=[%s]",
			*Request->FileKey.GetFilename());
		FOnCopyMissing Once = std::move(OnCopyMissing);
		Once.Invoke();
		return;
	}
	// Stands when the task ended in neither success nor cancellation and no code was stored.
	QNV_EResult Code = QNV_UnexpectedError;
	if (GetState() == EBackendTaskState::Succeeded)
	{
		Code = QNV_Success;
	}
	else if (GetState() == EBackendTaskState::Cancelled)
	{
		Code = QNV_Canceled;
	}
	else if (Result.HasValue())
	{
		Code = Result.Get();
	}
	if (bDeleteCopy)
	{
		// A copy that does not decrypt would fail every later read the same way: the next read
		// downloads the file again.
		if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
		{
			Pinned->GetFilesystem().DeleteFile(CachePathOf(*Pinned, *Request));
			const TStrongPtr<IComponent> Component = Pinned->GetTitleStorage();
			const FTitleStorageClient* Client = dynamic_cast<const FTitleStorageClient*>(Component.Get());
			if (FTitleStorageCacheRegistry* Registry = Client ? Client->GetCacheRegistry() : nullptr)
			{
				// The registry entry goes along with the file, so the registry does not keep
				// listing a copy that was deleted.
				Registry->Remove(Request->FileKey.GetFilename());
			}
		}
	}
	// Completed last, after the deletion, so a new read started from the completion does not find
	// the bad copy.
	Request->Complete(Code);
}
} // namespace Zelk::Farlink
