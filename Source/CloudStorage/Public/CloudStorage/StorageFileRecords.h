// The records both storage clients share: the identity of one stored file (per player or per
// title) and what a client knows of it from the backend's answers. Plain data: the clients, their
// transfer requests, the cache registry and the cache clearing all key on these. A key compares and
// hashes by its file name alone, without regard to ASCII case, so names that differ only in letter
// case are one file everywhere. Any thread may use a record it owns; the lazy UTF-8 copy is made
// by the first reader and is therefore not for sharing between threads without a lock.
#pragma once

#include "Containers/Array.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

// The file name's UTF-8 bytes, made on first use and kept.
class FStorageFileName
{
public:
	FStorageFileName() = default;
	explicit FStorageFileName(FString InName)
		: Name(std::move(InName))
	{
	}

	const FString& Get() const { return Name; }
	// The bytes followed by a zero; the length leaves the zero out.
	const ANSICHAR* GetUtf8() const;
	int32 GetUtf8Length() const;

	bool EqualsIgnoreCase(const FStorageFileName& Other) const { return TKeyTraits<FString>::Equals(Name, Other.Name); }
	uint32 HashIgnoreCase() const { return TKeyTraits<FString>::Hash(Name); }

private:
	FString Name;
	// Containers move records by their bytes, which a std::string's inline text does not survive.
	mutable TArray<ANSICHAR> Utf8;
	mutable bool bUtf8Made = false;
};

struct FPlayerDataStorageFileKey
{
	TWeakRef<IPlatformInterface> Platform;
	QNV_ProductUserId LocalUserId = nullptr;
	FStorageFileName Filename;

	const FString& GetFilename() const { return Filename.Get(); }
	bool operator==(const FPlayerDataStorageFileKey& Other) const { return Filename.EqualsIgnoreCase(Other.Filename); }
};

struct FTitleStorageFileKey
{
	TWeakRef<IPlatformInterface> Platform;
	FStorageFileName Filename;

	const FString& GetFilename() const { return Filename.Get(); }
	bool operator==(const FTitleStorageFileKey& Other) const { return Filename.EqualsIgnoreCase(Other.Filename); }
};

struct FPlayerDataStorageAccessLink
{
	FString Url;
	// UTC ticks of 100 ns.
	int64 ExpiresAt = 0;
};

struct FPlayerDataStorageFileMetadata
{
	// The backend's answer carried the file's "metadata" object.
	bool bIsComplete = false;
	// Stored size, header of the cache file included.
	int32 FileSizeBytes = 0;
	int32 UnencryptedSizeBytes = 0;
	// MD5 of the stored file as hexadecimal text.
	FString MD5Hash;
	FPlayerDataStorageFileKey Key;
	int64 ReceivedAt = 0;
	int64 LastModified = 0;
	FPlayerDataStorageAccessLink ReadLink;
	FPlayerDataStorageAccessLink WriteLink;
};

struct FTitleStorageFileMetadata
{
	int32 FileSizeBytes = 0;
	int32 UnencryptedSizeBytes = 0;
	FString MD5Hash;
	FTitleStorageFileKey Key;
	FString AccessLinkUrl;
	int64 AccessLinkExpiresAt = 0;
	int64 ReceivedAt = 0;
};
} // namespace Zelk::Farlink

template <>
struct TKeyTraits<Zelk::Farlink::FPlayerDataStorageFileKey>
{
	static uint32 Hash(const Zelk::Farlink::FPlayerDataStorageFileKey& Key) { return Key.Filename.HashIgnoreCase(); }
	static bool Equals(const Zelk::Farlink::FPlayerDataStorageFileKey& A, const Zelk::Farlink::FPlayerDataStorageFileKey& B)
	{
		return A == B;
	}
};

template <>
struct TKeyTraits<Zelk::Farlink::FTitleStorageFileKey>
{
	static uint32 Hash(const Zelk::Farlink::FTitleStorageFileKey& Key) { return Key.Filename.HashIgnoreCase(); }
	static bool Equals(const Zelk::Farlink::FTitleStorageFileKey& A, const Zelk::Farlink::FTitleStorageFileKey& B) { return A == B; }
};
