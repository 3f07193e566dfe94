// The encrypted container of a player-data cache file and the two archives that write and read it.
//
// File format (little-endian, as file archives never swap bytes):
//   offset  0  uint16  Magic                 8075 (0x1F8B): the file starts with 8B 1F
//   offset  2  int16   Version               written as 2; a reader refuses anything above 2
//   offset  4  16      InitializationVector  bytes 0-11 the GCM vector, 12-15 zero and ignored
//   offset 20  16      AuthTag               the GCM tag of the whole payload
//   offset 36  int64   PayloadSize           plaintext bytes; exactly that much ciphertext follows
//   offset 44  ...     payload               AES-256-GCM in one stream, no AAD, no padding
// Nothing else is stored: the key (32 bytes from the platform, per user) never reaches the disk.
//
// The encrypting proxy encrypts what is written through it into its file writer, or into a sink in
// front of that writer (a writer thread, so that encrypting and writing overlap); the decrypting
// proxy decrypts what is read through it from its file reader, which stands just after the header.
// Both own their inner archive and cipher. GCM hands out plaintext before it has checked the tag, so
// a reader of a decrypting proxy must call VerifyFinal once the payload has been read and before
// the last piece of it leaves for the game: only then is what it read known to be what was written.
// A proxy belongs to one thread at a time.
#pragma once

#include "CoreTypes.h"
#include "IPlatformCryptoDecryptor.h"
#include "IPlatformCryptoEncryptor.h"
#include "Serialization/Archive.h"
#include "Serialization/ProxyArchive.h"

#include <memory>

namespace Zelk::Farlink
{
inline constexpr uint16 PlayerDataCacheMagic = 8075;
inline constexpr int16 PlayerDataCacheVersion = 2;
inline constexpr int64 PlayerDataCacheHeaderSize = 44;

struct FPlayerDataStorageCacheHeader
{
	uint8 InitializationVector[16] = {};
	uint8 AuthTag[16] = {};
	int64 PayloadSize = 0;
	uint16 Magic = PlayerDataCacheMagic;
	int16 Version = PlayerDataCacheVersion;
};

// Reads the header from a loading archive or writes it to a saving one. A load fails (the archive's
// error flag) on a magic other than 8075, a version above 2, a read error, or an end of file after
// any field but a PayloadSize of 0. Callers test Archive.IsError().
void SerializeCacheHeader(FArchive& Archive, FPlayerDataStorageCacheHeader& Header);

namespace CacheArchivesDetail
{
// Holds the inner archive so that it outlives the proxy base, which unlinks itself from the inner
// archive's chain when destroyed.
struct FOwnedInnerArchive
{
	explicit FOwnedInnerArchive(std::unique_ptr<FArchive> InArchive)
		: OwnedInner(std::move(InArchive))
	{
	}
	std::unique_ptr<FArchive> OwnedInner;
};
} // namespace CacheArchivesDetail

namespace CacheArchivesDetail
{
// A cache file is written to a scratch copy that is only moved in place once complete, so one sync
// to the disk, after the header is written, is all that crash safety needs. A writer thread flushes
// its inner archive every flush interval and once more when it is done, and a file's flush syncs:
// through this archive those flushes cost nothing, and the bytes still reach the file in order.
class FUnsyncedFile final : public FArchive
{
public:
	explicit FUnsyncedFile(FArchive& InFile)
		: File(InFile)
	{
		SetIsSaving(true);
	}
	void Serialize(void* Data, int64 Length) override { File.Serialize(Data, Length); }
	void Flush() override {}
	FString GetArchiveName() const override { return File.GetArchiveName(); }

private:
	FArchive& File;
};
} // namespace CacheArchivesDetail

class FEncryptingArchiveProxy final : private CacheArchivesDetail::FOwnedInnerArchive, public FProxyArchive
{
public:
	// Takes both; neither may be null.
	FEncryptingArchiveProxy(std::unique_ptr<FArchive> Writer, std::unique_ptr<IPlatformCryptoEncryptor> InEncryptor);
	~FEncryptingArchiveProxy() override;

	// Encrypts Length bytes and writes the ciphertext; "Failed to encrypt data" and the error flag
	// when the cipher refuses.
	void Serialize(void* Data, int64 Length) override;
	// Ends the cipher and writes what it produced; false when already finalised, in error, or when
	// the cipher fails ("Failed to finalize encrypted data").
	bool Finalize();
	// Finalises when not yet done, then closes the file.
	bool Close() override;

	bool IsFinalized() const { return bFinalized; }
	// The file itself, for the header that goes past the encryption.
	FArchive& GetFileArchive() { return *OwnedInner; }
	// The file as a writer thread in front of it takes it: the same writes, but flushes that leave
	// syncing to the disk to the owner's flush of GetFileArchive once the file is complete.
	FArchive& GetFileArchiveForWriter() { return FileForWriter; }
	IPlatformCryptoEncryptor& GetEncryptor() { return *Encryptor; }
	// From here on the ciphertext goes to Sink, an archive that writes to the file (null: the file
	// itself again). The owner detaches the sink, flushed, before the sink goes or the file is used.
	void SetCiphertextSink(FArchive* InSink) { Sink = InSink; }

private:
	// Room for Needed bytes of the cipher's output, kept from one write to the next.
	uint8* OutputRoom(int32 Needed);
	FArchive& Destination() { return Sink ? *Sink : *OwnedInner; }

	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor;
	CacheArchivesDetail::FUnsyncedFile FileForWriter{*OwnedInner};
	FArchive* Sink = nullptr;
	TArray<uint8> Output;
	bool bFinalized = false;
};

class FDecryptingArchiveProxy final : private CacheArchivesDetail::FOwnedInnerArchive, public FProxyArchive
{
public:
	// Pending decrypted bytes kept inside the object; larger outputs of the cipher use the heap.
	static constexpr int32 InlinePendingBytes = 1024;
	static constexpr int32 CiphertextChunkBytes = 1024;
	// The file is read ahead in blocks of this size (or the whole ciphertext when smaller): one read
	// of the file per block rather than one per piece the caller asks for. A request of at least
	// this size is read and decrypted in the caller's memory, a block at a time.
	static constexpr int32 ReadAheadBytes = 256 * 1024;

	FDecryptingArchiveProxy(std::unique_ptr<FArchive> Reader, std::unique_ptr<IPlatformCryptoDecryptor> InDecryptor,
		int64 InPayloadSize);
	~FDecryptingArchiveProxy() override;

	// Hands out Length plaintext bytes; once the ciphertext is exhausted it checks the tag ("Failed
	// to decrypt final data") and fails a request it cannot meet ("Not enough data to decrypt to
	// satisfy request"). Every failure sets the error flag; the proxy then stays in error.
	void Serialize(void* Data, int64 Length) override;
	// The plaintext length.
	int64 TotalSize() override { return PayloadSize; }
	// Decrypts whatever ciphertext is left (discarding it) and checks the tag. True when the whole
	// file is authentic; otherwise logs "Failed to decrypt final data", sets the error flag and
	// answers false. Answers the first outcome again when called after the tag was checked.
	bool VerifyFinal();
	// Checks the tag when not yet done ("Failed to finalize encrypted data" and false, the file left
	// open, on a mismatch), then closes the file.
	bool Close() override;

	bool IsFinalized() const { return bFinalized; }

private:
	bool FinalizeInto(int32& OutProduced);
	uint8* PendingRoom(int32 Needed);
	void TakePending(uint8*& Dest, int64& Wanted);
	// Reads the next block of ciphertext (at most BlockBytes) when none is left over; false on a
	// read error (the error flag set) or when the file is exhausted.
	bool ReadAhead(int32 BlockBytes);
	// Reads the next ciphertext straight into Dest, up to a read-ahead block and no more than
	// Wanted, and decrypts it there. The bytes placed in Dest; 0 when too little ciphertext is left
	// for it to be worth it; -1 on a failure (the error flag set). Called only with nothing pending.
	int32 DecryptInPlace(uint8* Dest, int64 Wanted);
	bool CiphertextExhausted() { return CiphertextCount == 0 && OwnedInner->AtEnd(); }

	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor;
	int64 PayloadSize;
	bool bFinalized = false;
	bool bVerified = false;
	// Decrypted bytes not yet handed out: PendingData[PendingStart, PendingStart + PendingCount).
	uint8 PendingInline[InlinePendingBytes + 16];
	TArray<uint8> PendingHeap;
	uint8* PendingData = PendingInline;
	int32 PendingStart = 0;
	int32 PendingCount = 0;
	// Ciphertext read from the file but not yet decrypted: Ciphertext[CiphertextStart, +CiphertextCount).
	TArray<uint8> Ciphertext;
	int32 CiphertextStart = 0;
	int32 CiphertextCount = 0;
};

// Null, taking nothing, when Reader or Decryptor is null or PayloadSize negative; otherwise a proxy
// that owns both (the caller's pointers are emptied).
std::unique_ptr<FDecryptingArchiveProxy> CreateDecryptingArchive(std::unique_ptr<FArchive>& Reader,
	std::unique_ptr<IPlatformCryptoDecryptor>& Decryptor, int64 PayloadSize);
} // namespace Zelk::Farlink
