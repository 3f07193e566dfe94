/*
 * Serializes the fixed header of a player-data cache file and passes the payload behind it through
 * AES-GCM as it streams to or from an inner archive. The encrypting proxy sends each cipher block
 * straight on to its inner archive and has to be finalized before that archive closes. The
 * decrypting proxy serves a read from three places in order: plaintext left pending by an earlier
 * call, ciphertext already staged, then the file itself. Its tag can only be compared once the
 * last ciphertext byte has been through the cipher, so a reader that asks for exactly the payload
 * still needs VerifyFinal.
 */
#include "CloudStorage/CacheArchives.h"

#include "Containers/ArrayView.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include <algorithm>
#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// A buffer of at least Needed bytes: Inline when it fits, the heap otherwise.
template <int32 InlineSize>
struct TScratch
{
	uint8 Inline[InlineSize];
	TArray<uint8> Heap;
	// Needed is measured against the template size, so a request of exactly InlineSize bytes still
	// avoids the heap. The pointer is good only while the scratch object lives.
	uint8* Get(int32 Needed)
	{
		if (Needed <= InlineSize)
		{
			return Inline;
		}
		Heap.SetNum(Needed);
		return Heap.GetData();
	}
};

// While loading, being at the end right after a field is a failure too, since another field has to
// follow it. While saving, the end is the normal position.
bool HeaderFieldFailed(FArchive& Archive)
{
	if (Archive.IsError() || (Archive.IsLoading() && Archive.AtEnd()))
	{
		Archive.SetError();
		return true;
	}
	return false;
}
} // namespace

// One routine for both directions: the archive decides whether fields are read or written, and the
// value checks apply only when loading. A refusal leaves the archive in error and Header partly
// filled, so callers test IsError before using it.
void SerializeCacheHeader(FArchive& Archive, FPlayerDataStorageCacheHeader& Header)
{
	Archive << Header.Magic;
	if (HeaderFieldFailed(Archive) || (Archive.IsLoading() && Header.Magic != PlayerDataCacheMagic))
	{
		Archive.SetError();
		return;
	}
	Archive << Header.Version;
	// Lower versions are accepted; only one above the current version is refused.
	if (HeaderFieldFailed(Archive) || (Archive.IsLoading() && Header.Version > PlayerDataCacheVersion))
	{
		Archive.SetError();
		return;
	}
	Archive.Serialize(Header.InitializationVector, sizeof(Header.InitializationVector));
	if (HeaderFieldFailed(Archive))
	{
		return;
	}
	Archive.Serialize(Header.AuthTag, sizeof(Header.AuthTag));
	if (HeaderFieldFailed(Archive))
	{
		return;
	}
	Archive << Header.PayloadSize;
	// The last field may end the file, but only for an empty payload: a file that stops here with
	// a size of 0 loads, one that stops here with a size of 5 is refused.
	if (Archive.IsError() || (Archive.IsLoading() && Archive.AtEnd() && Header.PayloadSize != 0))
	{
		Archive.SetError();
		return;
	}
	if (Archive.IsLoading() && Header.PayloadSize < 0)
	{
		Archive.SetError();
	}
}

// Writer must not be null: OwnedInner takes it over first, and the proxy base then binds to what
// OwnedInner points at.
FEncryptingArchiveProxy::FEncryptingArchiveProxy(std::unique_ptr<FArchive> Writer, std::unique_ptr<IPlatformCryptoEncryptor> InEncryptor)
	: FOwnedInnerArchive(std::move(Writer))
	, FProxyArchive(*OwnedInner)
	, Encryptor(std::move(InEncryptor))
{
}

FEncryptingArchiveProxy::~FEncryptingArchiveProxy() = default;

// Grows and never shrinks, so later blocks of the same size reuse the memory. The next call may
// move or overwrite what an earlier pointer refers to.
uint8* FEncryptingArchiveProxy::OutputRoom(int32 Needed)
{
	if (Output.Num() < Needed)
	{
		Output.SetNum(Needed);
	}
	return Output.GetData();
}

void FEncryptingArchiveProxy::Serialize(void* Data, int64 Length)
{
	if (Length < 1)
	{
		return;
	}
	// The cipher takes at most an int32 of input at a time; a large write goes in blocks, so that
	// the output buffer stays small and the sink starts writing early.
	const uint8* Source = static_cast<const uint8*>(Data);
	while (Length > 0 && !IsError())
	{
		// A write of 600000 bytes goes as 262144, 262144 and 75712.
		const int32 Piece = static_cast<int32>(std::min<int64>(Length, 256 * 1024));
		const TArrayView<const uint8> Plaintext(Source, Piece);
		const int32 Room = Encryptor->UpdateOutputSize(Plaintext);
		uint8* Buffer = OutputRoom(Room);
		int32 Produced = 0;
		if (Encryptor->Update(Plaintext, TArrayView<uint8>(Buffer, Room), Produced) != EPlatformCryptoResult::Success)
		{
			SetError();
			QNV_LOG(LogQNV, Error, u"Failed to encrypt data");
			return;
		}
		if (Produced > 0)
		{
			Destination().Serialize(Buffer, Produced);
		}
		Source += Piece;
		Length -= Piece;
	}
}

// Returns true at most once: a repeated call, or one after an error, returns false without
// touching the cipher.
bool FEncryptingArchiveProxy::Finalize()
{
	if (bFinalized || IsError())
	{
		return false;
	}
	TScratch<512> Output;
	const int32 Room = Encryptor->FinalizeOutputSize();
	uint8* Buffer = Output.Get(Room);
	int32 Produced = 0;
	if (Encryptor->Finalize(TArrayView<uint8>(Buffer, Room), Produced) != EPlatformCryptoResult::Success)
	{
		SetError();
		QNV_LOG(LogQNV, Error, u"Failed to finalize encrypted data");
		return false;
	}
	bFinalized = true;
	if (Produced > 0)
	{
		Destination().Serialize(Buffer, Produced);
	}
	return !IsError();
}

// The cipher's last output goes to the inner archive, so finalizing has to come before closing it.
bool FEncryptingArchiveProxy::Close()
{
	if (!bFinalized)
	{
		Finalize();
	}
	return OwnedInner->Close();
}

FDecryptingArchiveProxy::FDecryptingArchiveProxy(std::unique_ptr<FArchive> Reader, std::unique_ptr<IPlatformCryptoDecryptor> InDecryptor,
	int64 InPayloadSize)
	: FOwnedInnerArchive(std::move(Reader))
	, FProxyArchive(*OwnedInner)
	, Decryptor(std::move(InDecryptor))
	, PayloadSize(InPayloadSize)
{
}

FDecryptingArchiveProxy::~FDecryptingArchiveProxy() = default;

// Resets the window, so pending bytes would be lost. The count stays 0 until the caller stores
// what the cipher produced, which leaves nothing to hand out if decryption fails.
uint8* FDecryptingArchiveProxy::PendingRoom(int32 Needed)
{
	// Called only when nothing is pending.
	PendingStart = 0;
	PendingCount = 0;
	if (Needed <= static_cast<int32>(sizeof(PendingInline)))
	{
		PendingData = PendingInline;
	}
	else
	{
		if (PendingHeap.Num() < Needed)
		{
			PendingHeap.SetNum(Needed);
		}
		PendingData = PendingHeap.GetData();
	}
	return PendingData;
}

// Moves the caller's cursor and the pending window together: with 10 bytes pending and 4 wanted, 4
// are copied, 6 stay for the next request and Wanted becomes 0.
void FDecryptingArchiveProxy::TakePending(uint8*& Dest, int64& Wanted)
{
	const int32 Count = static_cast<int32>(std::min<int64>(PendingCount, Wanted));
	if (Count > 0)
	{
		std::memcpy(Dest, PendingData + PendingStart, static_cast<SIZE_T>(Count));
		PendingStart += Count;
		PendingCount -= Count;
		Dest += Count;
		Wanted -= Count;
	}
}

// Marks the cipher finalized even on failure, so it is not finalized again and later reads fail
// through bVerified. A failed tag reports no bytes, whatever the cipher wrote.
bool FDecryptingArchiveProxy::FinalizeInto(int32& OutProduced)
{
	OutProduced = 0;
	uint8* Room = PendingRoom(Decryptor->FinalizeOutputSize());
	const EPlatformCryptoResult Result = Decryptor->Finalize(TArrayView<uint8>(Room, Decryptor->FinalizeOutputSize()), OutProduced);
	bFinalized = true;
	bVerified = Result == EPlatformCryptoResult::Success;
	if (!bVerified)
	{
		OutProduced = 0;
	}
	return bVerified;
}

// Returns the plaintext bytes put at Dest, 0 when it declines before reading the file so that the
// caller uses the staged path, or -1 with the error set. No ciphertext may be staged, because this
// reads on from the file's position and would skip it.
int32 FDecryptingArchiveProxy::DecryptInPlace(uint8* Dest, int64 Wanted)
{
	const int64 Left = OwnedInner->TotalSize() - OwnedInner->Tell();
	const int32 Input = static_cast<int32>(std::min<int64>({Left, Wanted, ReadAheadBytes}));
	if (Input < CiphertextChunkBytes)
	{
		return 0;
	}
	// The cipher asks for more room than it writes: the block's last bytes, for which that rule
	// leaves no room in Dest, are set aside and decrypted into the pending buffer, so that the
	// block is still one read of the file.
	int32 Direct = Input;
	int32 Room = Decryptor->UpdateOutputSize(TArrayView<const uint8>(Dest, Direct));
	// If, say, the cipher asked for 16 bytes more than its input, a block of 100000 with 100000
	// wanted would need 100016: Direct becomes 99984, its room exactly 100000, and 16 bytes are
	// set aside.
	if (Room > Wanted)
	{
		Direct = Input - static_cast<int32>(Room - Wanted);
		Room = Decryptor->UpdateOutputSize(TArrayView<const uint8>(Dest, Direct));
	}
	uint8 SetAside[CiphertextChunkBytes];
	const int32 Aside = Input - Direct;
	// Decided before the read, while the file position is untouched and falling back is still
	// possible.
	if (Direct <= 0 || Room > Wanted || Aside > static_cast<int32>(sizeof(SetAside)))
	{
		return 0;
	}
	OwnedInner->Serialize(Dest, Input);
	if (OwnedInner->IsError())
	{
		SetError();
		return -1;
	}
	// The cipher may use all of Room, which reaches over the tail of the ciphertext in Dest, so
	// the tail is copied out before Update runs.
	std::memcpy(SetAside, Dest + Direct, static_cast<SIZE_T>(Aside));
	int32 Produced = 0;
	if (Decryptor->Update(TArrayView<const uint8>(Dest, Direct), TArrayView<uint8>(Dest, Room), Produced) != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Error, u"Failed to decrypt data");
		SetError();
		return -1;
	}
	if (Aside == 0)
	{
		return Produced;
	}
	// Nothing is pending here: a request reaches the file only once the pending bytes are taken.
	const TArrayView<const uint8> Rest(SetAside, Aside);
	const int32 RestRoom = Decryptor->UpdateOutputSize(Rest);
	int32 RestProduced = 0;
	if (Decryptor->Update(Rest, TArrayView<uint8>(PendingRoom(RestRoom), RestRoom), RestProduced) != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Error, u"Failed to decrypt data");
		SetError();
		return -1;
	}
	PendingCount = RestProduced;
	uint8* After = Dest + Produced;
	int64 StillWanted = Wanted - Produced;
	TakePending(After, StillWanted);
	return static_cast<int32>(After - Dest);
}

// True means ciphertext is staged; the file is read only when the last block is used up. False
// means either the end or a failed read, which callers tell apart with IsError.
bool FDecryptingArchiveProxy::ReadAhead(int32 BlockBytes)
{
	if (CiphertextCount > 0)
	{
		return true;
	}
	if (OwnedInner->AtEnd())
	{
		return false;
	}
	const int32 Block = static_cast<int32>(std::min<int64>(OwnedInner->TotalSize() - OwnedInner->Tell(), BlockBytes));
	if (Ciphertext.Num() < Block)
	{
		Ciphertext.SetNum(Block);
	}
	OwnedInner->Serialize(Ciphertext.GetData(), Block);
	if (OwnedInner->IsError())
	{
		SetError();
		return false;
	}
	CiphertextStart = 0;
	CiphertextCount = Block;
	return true;
}

void FDecryptingArchiveProxy::Serialize(void* Data, int64 Length)
{
	if (Length <= 0 || Data == nullptr)
	{
		return;
	}
	if (IsError())
	{
		return;
	}
	uint8* Dest = static_cast<uint8*>(Data);
	int64 Wanted = Length;
	// Pending bytes precede everything still encrypted, so they go out first.
	TakePending(Dest, Wanted);
	// A large request takes its ciphertext straight into the caller's memory and is decrypted there,
	// a block per read of the file: nothing staged, so a reader that asks in large blocks keeps one
	// buffer in its cache rather than two.
	const bool bLargeRequest = Length >= ReadAheadBytes;
	while (Wanted > 0 && !bFinalized)
	{
		if (bLargeRequest && CiphertextCount == 0)
		{
			const int32 Decrypted = DecryptInPlace(Dest, Wanted);
			if (Decrypted < 0)
			{
				return;
			}
			if (Decrypted > 0)
			{
				Dest += Decrypted;
				Wanted -= Decrypted;
				continue;
			}
		}
		// A large request stages only a small chunk, so that it is soon used up and the next round
		// can decrypt in place again.
		if (!ReadAhead(bLargeRequest ? CiphertextChunkBytes : ReadAheadBytes))
		{
			break;
		}
		// Straight into the caller's memory while the cipher's output is sure to fit there; the
		// last few bytes of a request go through the pending buffer.
		int32 Input = static_cast<int32>(std::min<int64>(CiphertextCount, Wanted));
		int32 Room = Decryptor->UpdateOutputSize(TArrayView<const uint8>(Ciphertext.GetData() + CiphertextStart, Input));
		if (Room > Wanted)
		{
			// With 100 wanted and a cipher asking for 16 extra, Input drops from 100 to 84 and
			// fits directly. The remaining 16 then shrink to 0, which sends a whole chunk through
			// the pending buffer.
			Input = std::max(0, Input - static_cast<int32>(Room - Wanted));
			Room = Decryptor->UpdateOutputSize(TArrayView<const uint8>(Ciphertext.GetData() + CiphertextStart, Input));
		}
		const bool bDirect = Input > 0 && Room <= Wanted;
		if (!bDirect)
		{
			Input = std::min(CiphertextCount, CiphertextChunkBytes);
		}
		const TArrayView<const uint8> In(Ciphertext.GetData() + CiphertextStart, Input);
		if (!bDirect)
		{
			Room = Decryptor->UpdateOutputSize(In);
		}
		uint8* Output = bDirect ? Dest : PendingRoom(Room);
		int32 Produced = 0;
		if (Decryptor->Update(In, TArrayView<uint8>(Output, Room), Produced) != EPlatformCryptoResult::Success)
		{
			QNV_LOG(LogQNV, Error, u"Failed to decrypt data");
			SetError();
			return;
		}
		CiphertextStart += Input;
		CiphertextCount -= Input;
		if (bDirect)
		{
			Dest += Produced;
			Wanted -= Produced;
		}
		else
		{
			PendingCount = Produced;
			TakePending(Dest, Wanted);
		}
	}
	// A filled request returns here without the tag having been compared.
	if (Wanted == 0 || IsError())
	{
		return;
	}
	// The ciphertext is exhausted: this is where GCM compares the tag.
	int32 Produced = 0;
	// After an earlier finalize only its stored result counts.
	if (bFinalized ? !bVerified : !FinalizeInto(Produced))
	{
		QNV_LOG(LogQNV, Error, u"Failed to decrypt final data");
		SetError();
		return;
	}
	PendingCount = Produced;
	TakePending(Dest, Wanted);
	if (Wanted > 0)
	{
		QNV_LOG(LogQNV, Error, u"Not enough data to decrypt to satisfy request");
		SetError();
	}
}

// Runs the rest of the ciphertext through the cipher, throws the plaintext away and compares the
// tag. Once finalized, it only reports the stored result.
bool FDecryptingArchiveProxy::VerifyFinal()
{
	if (!bFinalized && !IsError())
	{
		// Ciphertext not yet decrypted still counts towards the tag.
		bool bDiscarded = true;
		while (bDiscarded && ReadAhead(ReadAheadBytes))
		{
			const int32 Chunk = std::min(CiphertextCount, CiphertextChunkBytes);
			uint8 Discarded[CiphertextChunkBytes + 16];
			int32 Produced = 0;
			const TArrayView<const uint8> Input(Ciphertext.GetData() + CiphertextStart, Chunk);
			// The room check comes first so that Update cannot write past Discarded. Either
			// failure ends the loop and skips the finalize, which leaves bVerified false.
			bDiscarded = Decryptor->UpdateOutputSize(Input) <= static_cast<int32>(sizeof(Discarded))
				&& Decryptor->Update(Input, TArrayView<uint8>(Discarded, sizeof(Discarded)), Produced) == EPlatformCryptoResult::Success;
			CiphertextStart += Chunk;
			CiphertextCount -= Chunk;
		}
		if (bDiscarded && !IsError() && CiphertextExhausted())
		{
			const int32 Kept = PendingCount;
			// Finalizes into its own scratch because FinalizeInto would reset the pending buffer,
			// losing plaintext decrypted but not yet asked for.
			uint8 Scratch[128];
			int32 Produced = 0;
			const int32 Room = Decryptor->FinalizeOutputSize();
			if (Room <= static_cast<int32>(sizeof(Scratch)))
			{
				bVerified = Decryptor->Finalize(TArrayView<uint8>(Scratch, Room), Produced) == EPlatformCryptoResult::Success;
				bFinalized = true;
			}
			PendingCount = Kept;
		}
	}
	if (!bVerified)
	{
		QNV_LOG(LogQNV, Error, u"Failed to decrypt final data");
		SetError();
		return false;
	}
	return !IsError();
}

bool FDecryptingArchiveProxy::Close()
{
	if (!bFinalized)
	{
		TScratch<128> Output;
		const int32 Room = Decryptor->FinalizeOutputSize();
		int32 Produced = 0;
		// The tag is compared over the ciphertext decrypted so far, so a reader that stopped early
		// fails here unless VerifyFinal has run the rest through.
		if (Decryptor->Finalize(TArrayView<uint8>(Output.Get(Room), Room), Produced) != EPlatformCryptoResult::Success)
		{
			QNV_LOG(LogQNV, Error, u"Failed to finalize encrypted data");
			return false;
		}
		bFinalized = true;
		bVerified = true;
	}
	return OwnedInner->Close();
}

// Takes the pointers by reference and moves from them only after the checks, so on a null return
// the caller still owns both.
std::unique_ptr<FDecryptingArchiveProxy> CreateDecryptingArchive(std::unique_ptr<FArchive>& Reader,
	std::unique_ptr<IPlatformCryptoDecryptor>& Decryptor, int64 PayloadSize)
{
	if (!Reader || !Decryptor || PayloadSize < 0)
	{
		return nullptr;
	}
	return std::make_unique<FDecryptingArchiveProxy>(std::move(Reader), std::move(Decryptor), PayloadSize);
}
} // namespace Zelk::Farlink
