// The secure item store behind the token store on Linux, which has no keychain the library may use:
// one file per (service, type, account) in a private directory, its content sealed with
// AES-256-GCM under a random key that lives in its own owner-only file beside the items.
//
// What it protects, and what not: the seal keeps an item's integrity (an item changed, forged, or
// copied in under another name does not open) and binds it to its name. It is no secret from the
// user's own processes: the key sits beside the items, readable by this user, so any process that
// runs as the same user can read every item. The key must be a regular file of mode 0600 owned by
// the user; any other key entry (a link, another owner or mode, a pipe) is refused and replaced by
// a fresh key, which leaves the items sealed under the old one unopenable. A key file of the right
// kind but the wrong size is refused and kept, so that no item is orphaned by a passing fault.
//
// Item file "<type>-<hex SHA-256 of service, 0, account>": "QNVK", format version 1, a fresh
// 12-byte nonce, the ciphertext and the 16-byte tag. The plaintext starts with the SHA-256 of
// service, type and account, checked after the tag, so a file copied from another product or kind
// is refused like a forged one. Save never replaces an item (write a temporary file, sync it, then
// rename without replacing), so a crash leaves the old item or the new one, never a mix.
// Every operation opens what it needs; any thread may call, one store per directory in a process.
#pragma once

#include "CoreTypes.h"

#include <string>
#include <string_view>

enum class ESecureItemStatus : int32
{
	Success,
	NotFound,
	Duplicate,
	Failed,
};

struct FSecureItemName
{
	std::string_view Service;
	uint32 Type = 0;
	std::string_view Account;
};

class FLinuxSecureItemStore
{
public:
	static constexpr SIZE_T KeySize = 32;
	static constexpr SIZE_T NonceSize = 12;
	static constexpr SIZE_T TagSize = 16;
	static constexpr SIZE_T DigestSize = 32;
	// Magic, version, nonce, tag and the name digest: what an item holds besides its data.
	static constexpr SIZE_T Overhead = 4 + 1 + NonceSize + TagSize + DigestSize;
	// Items hold a small document; a larger file is refused unread.
	static constexpr SIZE_T MaxItemSize = 64 * 1024;

	// Directory is absolute; it is made (0700, with missing parents) on first use.
	explicit FLinuxSecureItemStore(std::string InDirectory);
	virtual ~FLinuxSecureItemStore() = default;

	// "<sandbox root>/Library/Keychain"; empty when the user has no data directory.
	static std::string DefaultDirectory();

	// Success once the directory and the key exist or could be made.
	ESecureItemStatus CheckAvailability() const;
	// The item's data into OutData on Success; OutData is untouched otherwise.
	ESecureItemStatus Load(const FSecureItemName& Name, std::string& OutData) const;
	// Adds the item; Duplicate when it exists, which stays as it was.
	ESecureItemStatus Save(const FSecureItemName& Name, std::string_view Data) const;
	// NotFound when there is no item.
	ESecureItemStatus Delete(const FSecureItemName& Name) const;

	const std::string& GetDirectory() const { return Directory; }
	// The item's file name inside the directory.
	static std::string ItemFileName(const FSecureItemName& Name);

	// Seals Data for Name under Key with Nonce into the item format; false when crypto failed.
	static bool SealItem(const uint8 (&Key)[KeySize], const uint8 (&Nonce)[NonceSize], const FSecureItemName& Name,
		std::string_view Data, std::string& OutItem);
	// Opens an item's bytes: false (with a reason that shows no content) for a truncated item, a
	// wrong magic or version, a failed tag or another name's item.
	static bool OpenItem(const uint8 (&Key)[KeySize], const FSecureItemName& Name, std::string_view Item,
		std::string& OutData, const TCHAR*& OutReason);

protected:
	// Between the synced temporary file and its rename: false stops the save there, as a crash
	// would (tests inject that fault).
	virtual bool BeforeLink() const { return true; }

private:
	// What sits at the key's path: nothing, a private key file (regular, this user's, mode 0600), an
	// entry that is not private (replaced), or one the store cannot judge or remove (a directory, a
	// failed lstat).
	enum class EKeyEntry : uint8
	{
		Missing,
		Private,
		Exposed,
		Unusable,
	};
	static EKeyEntry InspectKeyEntry(const std::string& KeyPath);
	bool EnsureKey(uint8 (&OutKey)[KeySize]) const;

	std::string Directory;
};
