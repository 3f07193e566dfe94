#include "LinuxSecureItemStore.h"

#include "EncryptionContextOpenSSL.h"
#include "HAL/LinuxSandbox.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr char Magic[4] = {'Q', 'N', 'V', 'K'};
constexpr uint8 FormatVersion = 1;
constexpr const char* KeyFileName = "key";

bool FillRandom(uint8* Out, SIZE_T Count)
{
	while (Count != 0)
	{
		const ssize_t Got = getrandom(Out, Count, 0);
		if (Got < 0)
		{
			if (errno == EINTR)
			{
				continue;
			}
			return false;
		}
		Out += Got;
		Count -= static_cast<SIZE_T>(Got);
	}
	return true;
}

bool WriteAll(int Descriptor, const char* Data, SIZE_T Count)
{
	while (Count != 0)
	{
		const ssize_t Wrote = write(Descriptor, Data, Count);
		if (Wrote < 0)
		{
			if (errno == EINTR)
			{
				continue;
			}
			return false;
		}
		Data += Wrote;
		Count -= static_cast<SIZE_T>(Wrote);
	}
	return true;
}

// The whole file (at most Limit bytes) into Out. ENOENT stays in errno for the caller.
// O_NONBLOCK: a named pipe planted at the path would hold the open until a writer came; the open
// returns at once instead and the pipe is refused as not a regular file (reads of files ignore it).
// bPrivateOnly refuses, as the file opened, one that is not owned by this user with mode 0600.
bool ReadWholeFile(const std::string& Path, SIZE_T Limit, std::string& Out, bool bPrivateOnly = false)
{
	const int Descriptor = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (Descriptor < 0)
	{
		return false;
	}
	struct stat Status;
	bool bRead = fstat(Descriptor, &Status) == 0 && S_ISREG(Status.st_mode) && static_cast<uint64>(Status.st_size) <= Limit
		&& (!bPrivateOnly || (Status.st_uid == geteuid() && (Status.st_mode & 07777) == 0600));
	std::string Bytes;
	if (bRead)
	{
		Bytes.resize(static_cast<SIZE_T>(Status.st_size));
		SIZE_T Done = 0;
		while (Done < Bytes.size())
		{
			const ssize_t Got = read(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
			if (Got < 0 && errno == EINTR)
			{
				continue;
			}
			if (Got <= 0)
			{
				break;
			}
			Done += static_cast<SIZE_T>(Got);
		}
		Bytes.resize(Done);
	}
	close(Descriptor);
	if (bRead)
	{
		Out.swap(Bytes);
	}
	errno = bRead ? 0 : EINVAL;
	return bRead;
}

// Path and its missing parents made with mode 0700; true when Path is a directory of ours, private.
bool MakePrivateDirectory(const std::string& Path)
{
	if (Path.empty() || Path[0] != '/' || !MakeDirectoryTree(FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Path.c_str())).Get())))
	{
		return false;
	}
	// An existing directory is ours and private, or the store does not use it.
	struct stat Status;
	return lstat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode) && Status.st_uid == geteuid()
		&& ((Status.st_mode & 0777) == 0700 || chmod(Path.c_str(), 0700) == 0);
}

// Writes Data to a fresh owner-only temporary file beside Final and syncs it; its path in OutTemporary.
bool WriteTemporary(const std::string& Directory, const std::string& Final, std::string_view Data, std::string& OutTemporary)
{
	uint8 Suffix[8];
	if (!FillRandom(Suffix, sizeof(Suffix)))
	{
		return false;
	}
	char Hex[2 * sizeof(Suffix) + 1];
	for (SIZE_T Index = 0; Index < sizeof(Suffix); ++Index)
	{
		std::snprintf(Hex + 2 * Index, 3, "%02x", Suffix[Index]);
	}
	OutTemporary = Directory + "/." + Final + ".tmp-" + Hex;
	const int Descriptor = open(OutTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (Descriptor < 0)
	{
		return false;
	}
	// 0600 whatever the process's umask left of it: a key of any other mode is refused as exposed.
	const bool bWritten = fchmod(Descriptor, 0600) == 0 && WriteAll(Descriptor, Data.data(), Data.size()) && fsync(Descriptor) == 0;
	if (close(Descriptor) != 0 || !bWritten)
	{
		unlink(OutTemporary.c_str());
		return false;
	}
	return true;
}

// Renames Temporary to Final unless Final exists (then the temporary goes): 0, EEXIST or another errno.
int LinkNoReplace(const std::string& Directory, const std::string& Temporary, const std::string& Final)
{
	const std::string Path = Directory + "/" + Final;
	if (renameat2(AT_FDCWD, Temporary.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE) != 0)
	{
		const int Error = errno;
		unlink(Temporary.c_str());
		return Error;
	}
	// The rename itself is durable once the directory is synced.
	const int DirectoryDescriptor = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (DirectoryDescriptor >= 0)
	{
		fsync(DirectoryDescriptor);
		close(DirectoryDescriptor);
	}
	return 0;
}

bool NameDigest(const FSecureItemName& Name, bool bWithType, uint8 (&OutDigest)[FLinuxSecureItemStore::DigestSize])
{
	FEncryptionContextOpenSSL Context;
	std::unique_ptr<FSHA256Hasher> Hasher = Context.CreateSHA256Hasher();
	if (!Hasher)
	{
		return false;
	}
	const uint8 Zero = 0;
	const std::string Type = std::to_string(Name.Type);
	bool bFed = Hasher->Update(reinterpret_cast<const uint8*>(Name.Service.data()), Name.Service.size()) == EPlatformCryptoResult::Success
		&& Hasher->Update(&Zero, 1) == EPlatformCryptoResult::Success;
	if (bWithType)
	{
		bFed = bFed && Hasher->Update(reinterpret_cast<const uint8*>(Type.data()), Type.size()) == EPlatformCryptoResult::Success
			&& Hasher->Update(&Zero, 1) == EPlatformCryptoResult::Success;
	}
	bFed = bFed && Hasher->Update(reinterpret_cast<const uint8*>(Name.Account.data()), Name.Account.size()) == EPlatformCryptoResult::Success;
	return bFed && Hasher->Finalize(OutDigest, sizeof(OutDigest)) == EPlatformCryptoResult::Success;
}

void LogFailure(const char* Operation, const TCHAR* Reason)
{
	QNV_LOG(LogQNVAuth, Error, u"Secure item store: %s failed: %s", *FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Operation)).Get()), Reason);
}

// Why the store has no key, with the system's word for it: without it a player's broken directory
// shows only as a store that does not work. No path (it holds the user's name), never the key.
void LogKeyFailure(const TCHAR* Reason, int Error)
{
	QNV_LOG(LogQNVAuth, Error, u"Secure item store: no usable key: %s (%s)", Reason,
		*FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(std::strerror(Error))).Get()));
}
} // namespace

FLinuxSecureItemStore::FLinuxSecureItemStore(std::string InDirectory)
	: Directory(std::move(InDirectory))
{
}

std::string FLinuxSecureItemStore::DefaultDirectory()
{
	const FString Root = GetLinuxSandboxRoot();
	if (Root.IsEmpty())
	{
		return std::string();
	}
	const FWideToUtf8 Utf8(*Root, Root.Len());
	return std::string(reinterpret_cast<const char*>(Utf8.Get()), static_cast<SIZE_T>(Utf8.Length())) + "/Library/Keychain";
}

std::string FLinuxSecureItemStore::ItemFileName(const FSecureItemName& Name)
{
	uint8 Digest[DigestSize];
	if (!NameDigest(Name, false, Digest))
	{
		return std::string();
	}
	std::string Result = std::to_string(Name.Type) + "-";
	char Hex[3];
	for (const uint8 Byte : Digest)
	{
		std::snprintf(Hex, sizeof(Hex), "%02x", Byte);
		Result += Hex;
	}
	return Result;
}

bool FLinuxSecureItemStore::EnsureKey(uint8 (&OutKey)[KeySize]) const
{
	errno = 0;
	if (!MakePrivateDirectory(Directory))
	{
		LogKeyFailure(u"the directory cannot be made, or is not a private directory of this user", errno);
		return false;
	}
	const std::string KeyPath = Directory + "/" + KeyFileName;
	for (int32 Attempt = 0; Attempt < 2; ++Attempt)
	{
		// A key anyone but this user could have read or written (a link, a file of another owner or
		// of another mode, a pipe) keeps no item safe: items sealed with it could be forged or read.
		// It is removed and a fresh key made, as a damaged item gives way to a new one; what was
		// sealed with it no longer opens, and the player logs in anew.
		if (InspectKeyEntry(KeyPath) == EKeyEntry::Exposed)
		{
			QNV_LOG(LogQNVAuth, Warning,
				u"Secure item store: the key is not a regular file of mode 0600 owned by this user: replaced by a new key");
			if (unlink(KeyPath.c_str()) != 0 && errno != ENOENT)
			{
				LogKeyFailure(u"the key that is not private cannot be removed", errno);
				return false;
			}
		}
		std::string Bytes;
		if (ReadWholeFile(KeyPath, KeySize, Bytes, /*bPrivateOnly=*/true))
		{
			if (Bytes.size() != KeySize)
			{
				LogKeyFailure(u"the key file has a wrong size", EINVAL);
				return false;
			}
			std::memcpy(OutKey, Bytes.data(), KeySize);
			return true;
		}
		if (errno != ENOENT)
		{
			// A link (refused even to a file of ours: what it points at may be readable by others),
			// a directory, a pipe, a file larger than a key, or one this user may not read.
			LogKeyFailure(u"the key is not a readable regular file of its own", errno);
			return false;
		}
		// First use: a fresh key, linked without replacing so two makers agree on one.
		uint8 Fresh[KeySize];
		std::string Temporary;
		if (!FillRandom(Fresh, KeySize)
			|| !WriteTemporary(Directory, KeyFileName, std::string_view(reinterpret_cast<const char*>(Fresh), KeySize), Temporary))
		{
			LogKeyFailure(u"a new key cannot be written", errno);
			return false;
		}
		const int Linked = LinkNoReplace(Directory, Temporary, KeyFileName);
		if (Linked == 0)
		{
			std::memcpy(OutKey, Fresh, KeySize);
			return true;
		}
		if (Linked != EEXIST)
		{
			LogKeyFailure(u"a new key cannot be linked", Linked);
			return false;
		}
	}
	LogKeyFailure(u"the key vanished twice while being made", ENOENT);
	return false;
}

FLinuxSecureItemStore::EKeyEntry FLinuxSecureItemStore::InspectKeyEntry(const std::string& KeyPath)
{
	struct stat Status;
	if (lstat(KeyPath.c_str(), &Status) != 0)
	{
		return errno == ENOENT ? EKeyEntry::Missing : EKeyEntry::Unusable;
	}
	if (S_ISDIR(Status.st_mode))
	{
		return EKeyEntry::Unusable;
	}
	const bool bPrivate = S_ISREG(Status.st_mode) && Status.st_uid == geteuid() && (Status.st_mode & 07777) == 0600;
	return bPrivate ? EKeyEntry::Private : EKeyEntry::Exposed;
}

ESecureItemStatus FLinuxSecureItemStore::CheckAvailability() const
{
	uint8 Key[KeySize];
	return EnsureKey(Key) ? ESecureItemStatus::Success : ESecureItemStatus::Failed;
}

bool FLinuxSecureItemStore::SealItem(const uint8 (&Key)[KeySize], const uint8 (&Nonce)[NonceSize], const FSecureItemName& Name,
	std::string_view Data, std::string& OutItem)
{
	std::string Plain(DigestSize, '\0');
	if (!NameDigest(Name, true, reinterpret_cast<uint8(&)[DigestSize]>(*Plain.data())) || Data.size() > MaxItemSize)
	{
		return false;
	}
	Plain.append(Data);
	FEncryptionContextOpenSSL Context;
	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor =
		Context.CreateAes256GcmEncryptor(TArrayView<const uint8>(Key), TArrayView<const uint8>(Nonce));
	if (!Encryptor)
	{
		return false;
	}
	const TArrayView<const uint8> PlainView(reinterpret_cast<const uint8*>(Plain.data()), static_cast<int32>(Plain.size()));
	std::string Cipher(static_cast<SIZE_T>(Encryptor->UpdateOutputSize(PlainView) + Encryptor->FinalizeOutputSize()), '\0');
	uint8* CipherBytes = reinterpret_cast<uint8*>(Cipher.data());
	int32 Updated = 0;
	int32 Finalized = 0;
	int32 TagWritten = 0;
	uint8 Tag[TagSize];
	if (Encryptor->Update(PlainView, TArrayView<uint8>(CipherBytes, static_cast<int32>(Cipher.size())), Updated) != EPlatformCryptoResult::Success
		|| Encryptor->Finalize(TArrayView<uint8>(CipherBytes + Updated, static_cast<int32>(Cipher.size()) - Updated), Finalized)
			!= EPlatformCryptoResult::Success
		|| Encryptor->GenerateAuthTag(TArrayView<uint8>(Tag), TagWritten) != EPlatformCryptoResult::Success || TagWritten != TagSize)
	{
		return false;
	}
	Cipher.resize(static_cast<SIZE_T>(Updated + Finalized));
	OutItem.assign(Magic, sizeof(Magic));
	OutItem.push_back(static_cast<char>(FormatVersion));
	OutItem.append(reinterpret_cast<const char*>(Nonce), NonceSize);
	OutItem.append(Cipher);
	OutItem.append(reinterpret_cast<const char*>(Tag), TagSize);
	return true;
}

bool FLinuxSecureItemStore::OpenItem(const uint8 (&Key)[KeySize], const FSecureItemName& Name, std::string_view Item,
	std::string& OutData, const TCHAR*& OutReason)
{
	if (Item.size() < Overhead || Item.size() > MaxItemSize + Overhead)
	{
		OutReason = u"the item is truncated or oversized";
		return false;
	}
	if (std::memcmp(Item.data(), Magic, sizeof(Magic)) != 0)
	{
		OutReason = u"the item has a wrong magic";
		return false;
	}
	if (static_cast<uint8>(Item[sizeof(Magic)]) != FormatVersion)
	{
		OutReason = u"the item has an unknown format version";
		return false;
	}
	const uint8* Bytes = reinterpret_cast<const uint8*>(Item.data());
	const uint8* Nonce = Bytes + sizeof(Magic) + 1;
	const uint8* Cipher = Nonce + NonceSize;
	const int32 CipherSize = static_cast<int32>(Item.size() - sizeof(Magic) - 1 - NonceSize - TagSize);
	const uint8* Tag = Cipher + CipherSize;
	FEncryptionContextOpenSSL Context;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Context.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key),
		TArrayView<const uint8>(Nonce, NonceSize), TArrayView<const uint8>(Tag, TagSize));
	OutReason = u"the item failed its authentication";
	if (!Decryptor)
	{
		return false;
	}
	const TArrayView<const uint8> CipherView(Cipher, CipherSize);
	std::string Plain(static_cast<SIZE_T>(Decryptor->UpdateOutputSize(CipherView) + Decryptor->FinalizeOutputSize()), '\0');
	uint8* PlainBytes = reinterpret_cast<uint8*>(Plain.data());
	int32 Updated = 0;
	int32 Finalized = 0;
	if (Decryptor->Update(CipherView, TArrayView<uint8>(PlainBytes, static_cast<int32>(Plain.size())), Updated) != EPlatformCryptoResult::Success
		|| Decryptor->Finalize(TArrayView<uint8>(PlainBytes + Updated, static_cast<int32>(Plain.size()) - Updated), Finalized)
			!= EPlatformCryptoResult::Success)
	{
		return false;
	}
	Plain.resize(static_cast<SIZE_T>(Updated + Finalized));
	uint8 Expected[DigestSize];
	if (Plain.size() < DigestSize || !NameDigest(Name, true, Expected) || std::memcmp(Plain.data(), Expected, DigestSize) != 0)
	{
		OutReason = u"the item belongs to another service, type or account";
		return false;
	}
	OutData.assign(Plain, DigestSize, std::string::npos);
	OutReason = nullptr;
	return true;
}

ESecureItemStatus FLinuxSecureItemStore::Load(const FSecureItemName& Name, std::string& OutData) const
{
	uint8 Key[KeySize];
	const std::string FileName = ItemFileName(Name);
	if (FileName.empty() || !EnsureKey(Key))
	{
		LogFailure("load", u"no key");
		return ESecureItemStatus::Failed;
	}
	std::string Item;
	if (!ReadWholeFile(Directory + "/" + FileName, MaxItemSize + Overhead, Item))
	{
		if (errno == ENOENT)
		{
			return ESecureItemStatus::NotFound;
		}
		LogFailure("load", u"the item cannot be read");
		return ESecureItemStatus::Failed;
	}
	const TCHAR* Reason = nullptr;
	if (!OpenItem(Key, Name, Item, OutData, Reason))
	{
		LogFailure("load", Reason);
		return ESecureItemStatus::Failed;
	}
	return ESecureItemStatus::Success;
}

ESecureItemStatus FLinuxSecureItemStore::Save(const FSecureItemName& Name, std::string_view Data) const
{
	uint8 Key[KeySize];
	uint8 Nonce[NonceSize];
	std::string Item;
	const std::string FileName = ItemFileName(Name);
	if (FileName.empty() || !EnsureKey(Key) || !FillRandom(Nonce, NonceSize) || !SealItem(Key, Nonce, Name, Data, Item))
	{
		LogFailure("save", u"the item cannot be sealed");
		return ESecureItemStatus::Failed;
	}
	struct stat Status;
	if (lstat((Directory + "/" + FileName).c_str(), &Status) == 0)
	{
		return ESecureItemStatus::Duplicate;
	}
	std::string Temporary;
	if (!WriteTemporary(Directory, FileName, Item, Temporary))
	{
		LogFailure("save", u"the item cannot be written");
		return ESecureItemStatus::Failed;
	}
	if (!BeforeLink())
	{
		return ESecureItemStatus::Failed;
	}
	const int Linked = LinkNoReplace(Directory, Temporary, FileName);
	if (Linked == EEXIST)
	{
		return ESecureItemStatus::Duplicate;
	}
	if (Linked != 0)
	{
		LogFailure("save", u"the item cannot be linked");
		return ESecureItemStatus::Failed;
	}
	return ESecureItemStatus::Success;
}

ESecureItemStatus FLinuxSecureItemStore::Delete(const FSecureItemName& Name) const
{
	const std::string FileName = ItemFileName(Name);
	if (FileName.empty())
	{
		return ESecureItemStatus::Failed;
	}
	if (unlink((Directory + "/" + FileName).c_str()) != 0)
	{
		if (errno == ENOENT)
		{
			return ESecureItemStatus::NotFound;
		}
		LogFailure("delete", u"the item cannot be removed");
		return ESecureItemStatus::Failed;
	}
	return ESecureItemStatus::Success;
}
