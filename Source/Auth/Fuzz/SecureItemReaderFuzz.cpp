// Reads arbitrary bytes as a secure item under a fixed key. The first byte picks the mode: even, the
// rest is an item file's content, which the reader refuses with a reason and untouched output, or
// opens into data that seals back to the same bytes; odd, the rest is data that seals and opens
// again unchanged, and one flipped bit of the sealed item (chosen by the data) is refused.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Linux/LinuxSecureItemStore.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
constexpr uint8 Key[FLinuxSecureItemStore::KeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
	17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const FSecureItemName Name{"com.zelkgames.sdk.auth.access_token", 0x6B637430, "product-1"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	if (Size == 0)
	{
		return 0;
	}
	const std::string_view Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
	std::string Opened = "untouched";
	const TCHAR* Reason = nullptr;
	if ((Data[0] & 1) == 0)
	{
		if (!FLinuxSecureItemStore::OpenItem(Key, Name, Rest, Opened, Reason))
		{
			Require(Reason != nullptr);
			Require(Opened == "untouched");
			return 0;
		}
		uint8 Nonce[FLinuxSecureItemStore::NonceSize];
		std::memcpy(Nonce, Rest.data() + 5, sizeof(Nonce));
		std::string Sealed;
		Require(FLinuxSecureItemStore::SealItem(Key, Nonce, Name, Opened, Sealed));
		Require(Sealed == Rest);
		return 0;
	}
	if (Rest.size() > FLinuxSecureItemStore::MaxItemSize)
	{
		return 0;
	}
	const uint8 Nonce[FLinuxSecureItemStore::NonceSize] = {};
	std::string Sealed;
	Require(FLinuxSecureItemStore::SealItem(Key, Nonce, Name, Rest, Sealed));
	Require(Sealed.size() == Rest.size() + FLinuxSecureItemStore::Overhead);
	Require(FLinuxSecureItemStore::OpenItem(Key, Name, Sealed, Opened, Reason));
	Require(Opened == Rest);
	size_t Position = 0;
	for (const char Byte : Rest)
	{
		Position = Position * 31 + static_cast<uint8>(Byte);
	}
	Sealed[Position % Sealed.size()] ^= static_cast<char>(1 << (Position % 8));
	std::string Damaged = "untouched";
	Require(!FLinuxSecureItemStore::OpenItem(Key, Name, Sealed, Damaged, Reason));
	Require(Damaged == "untouched");
	return 0;
}
