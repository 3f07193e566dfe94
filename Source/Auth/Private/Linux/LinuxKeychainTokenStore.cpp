// The token store over the Linux secure item store: the item is named by the kind's service and
// type and the account's UTF-8 text.
#include "KeychainTokenStore.h"
#include "Linux/LinuxSecureItemStore.h"
#include "String/CharConversion.h"

#include <string>

namespace Zelk::Farlink
{
namespace
{
// The sum of this base and the kind's value goes into the item's file name, so changing either
// leaves saved tokens unfindable.
constexpr uint32 KeychainTypeBase = 0x6B637430;

std::string Utf8Of(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Utf8.Get()), static_cast<SIZE_T>(Utf8.Length()));
}

QNV_EResult ResultOf(ESecureItemStatus Status)
{
	switch (Status)
	{
	case ESecureItemStatus::Success:
		return QNV_Success;
	case ESecureItemStatus::NotFound:
		return QNV_NotFound;
	case ESecureItemStatus::Duplicate:
		return QNV_DuplicateNotAllowed;
	case ESecureItemStatus::Failed:
		break;
	}
	return QNV_UnexpectedError;
}

// Without a sandbox root the directory is empty, which the store refuses when it makes its key, so
// loads and saves fail.
FLinuxSecureItemStore ItemStore()
{
	return FLinuxSecureItemStore(FLinuxSecureItemStore::DefaultDirectory());
}
} // namespace

// These texts are hashed into the file name and the sealed item; changing one cuts off tokens
// already saved.
const char* KeychainServiceOf(EKeychainTokenKind Kind)
{
	switch (Kind)
	{
	case EKeychainTokenKind::Auth:
		return "com.zelkgames.sdk.auth.access_token";
	case EKeychainTokenKind::Connect:
		return "com.zelkgames.sdk.connect.access_token";
	}
	return "Error";
}

uint32 KeychainTypeOf(EKeychainTokenKind Kind)
{
	return KeychainTypeBase + static_cast<uint32>(Kind);
}

// Not a passive test: it creates the private directory and the key when they are missing.
QNV_EResult FKeychainTokenStore::CheckAvailability() const
{
	return ResultOf(ItemStore().CheckAvailability());
}

QNV_EResult FKeychainTokenStore::Load(const FKeychainTokenRecord& Record, FString& OutText) const
{
	const std::string Account = Utf8Of(Record.Account);
	std::string Data;
	const QNV_EResult Result = ResultOf(ItemStore().Load({KeychainServiceOf(Record.Kind), KeychainTypeOf(Record.Kind), Account}, Data));
	// An empty item still returns QNV_Success but leaves OutText as it was.
	if (Result == QNV_Success && !Data.empty())
	{
		if (Data.back() == '\0')
		{
			Data.pop_back();
		}
		OutText = FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Data.c_str())).Get());
	}
	return Result;
}

// An existing item is never overwritten: the result is QNV_DuplicateNotAllowed, so replacing a
// token takes a Delete first.
QNV_EResult FKeychainTokenStore::Save(const FKeychainTokenRecord& Record, const FString& Text)
{
	const std::string Account = Utf8Of(Record.Account);
	return ResultOf(ItemStore().Save({KeychainServiceOf(Record.Kind), KeychainTypeOf(Record.Kind), Account}, Utf8Of(Text)));
}

// Needs no key, so an item that no longer opens can still be removed; a missing one gives
// QNV_NotFound.
QNV_EResult FKeychainTokenStore::Delete(const FKeychainTokenRecord& Record)
{
	const std::string Account = Utf8Of(Record.Account);
	return ResultOf(ItemStore().Delete({KeychainServiceOf(Record.Kind), KeychainTypeOf(Record.Kind), Account}));
}
} // namespace Zelk::Farlink
