/*
 * Checks the options a game passes to QNV_Platform_Create and copies them into strings and values
 * the library owns. CheckAndCopyPlatformOptions first runs the checks that log a result code
 * through Fail, then validates and copies the ids, the cache directory and the RTC options one
 * after another. Most fields are read only when ApiVersion is high enough, since an older caller
 * may not have them. A late refusal leaves the output partly filled, so it may be used only after
 * true.
 */
#include "Platform/PlatformOptions.h"

#include "Linux/CacheDirectoryPlacement.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Services/ServiceText.h"
#include "String/CharClasses.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 MinApiVersion = 1;
constexpr int32 MaxApiVersion = 12;
constexpr int32 MaxCredentialBytes = 16384;

// Flags kept from the caller's: the editor and overlay bits for versions 5 to 8, the graphics
// overlay bits too from version 9. The reserved bit is then always set.
constexpr uint64 FlagsKeptBeforeVersion9 = 0x1 | 0x2 | 0x4;
// 0x7 | 0x70, that is 0x77.
constexpr uint64 FlagsKeptFromVersion9 = FlagsKeptBeforeVersion9 | 0x10 | 0x20 | 0x40;
constexpr uint64 ReservedFlag = 0x8;

// Bytes of Text, reading at most Limit + 1 of them.
int32 BoundedLength(const char* Text, int32 Limit)
{
	int32 Length = 0;
	// A result of Limit + 1 means too long, whatever the real length: with Limit 4, "ABCDEFG"
	// gives 5 and nothing past the fifth byte is read.
	while (Length <= Limit && Text[Length] != '\0')
	{
		++Length;
	}
	return Length;
}

// 1 to 16384 bytes, each printable ASCII (32 to 127).
bool IsValidCredential(const char* Text)
{
	if (!Text)
	{
		return false;
	}
	int32 Length = 0;
	for (; Text[Length] != '\0'; ++Length)
	{
		const unsigned char Byte = static_cast<unsigned char>(Text[Length]);
		// Reached only for a byte that is not the terminator, so a text of exactly 16384 bytes
		// passes and the next byte fails it.
		if (Length == MaxCredentialBytes || Byte < 32 || Byte > 127)
		{
			return false;
		}
	}
	// An empty text skips the loop and is refused here.
	return Length > 0;
}

// Text must not be null; the callers test or validate it first.
FString AnsiToString(const char* Text)
{
	const FNarrowToWide Wide(Text);
	return FString(Wide.Get(), Wide.Length());
}

// The check that the ids pass, on the caller's bytes before anything converts them: it reads at
// most 65 of them, so an id the game left without its terminator is refused, not read past its end.
// A byte outside ASCII fails it as the "?" it would convert to does.
bool IsValidId(const char* Id)
{
	return ValidateIdentifier(Id) == QNV_Success;
}

// Returns false so that a check can log and refuse in one statement. The result code goes only to
// the log, as the caller gets a bool.
bool Fail(QNV_EResult Result)
{
	QNV_LOG(LogQNV, Error, u"Invalid input platform options. QNV_EResult: %s", *ResultCodeToString(Result));
	return false;
}

// Digits read two by two, the first of each pair the high half; an odd count gives the first
// digit a byte of its own. The digits were checked already.
TArray<uint8> DecodeHexKey(const char* Key)
{
	const int32 Digits = static_cast<int32>(std::strlen(Key));
	TArray<uint8> Bytes;
	Bytes.Reserve((Digits + 1) / 2);
	int32 Index = 0;
	// "ABC" has three digits: "A" becomes 0x0A on its own, then "BC" becomes 11 * 16 + 12 = 0xBC,
	// two bytes in all, as reserved.
	if (Digits % 2 == 1)
	{
		Bytes.Add(static_cast<uint8>(HexDigitValue(static_cast<TCHAR>(Key[0]))));
		Index = 1;
	}
	for (; Index < Digits; Index += 2)
	{
		const int32 High = HexDigitValue(static_cast<TCHAR>(Key[Index]));
		const int32 Low = HexDigitValue(static_cast<TCHAR>(Key[Index + 1]));
		Bytes.Add(static_cast<uint8>(High * 16 + Low));
	}
	return Bytes;
}

bool IsHexText(const char* Text)
{
	for (const char* Cursor = Text; *Cursor != '\0'; ++Cursor)
	{
		// The cast to unsigned char keeps a byte such as 0xFF at 255 instead of letting a signed
		// char extend it to another character. An empty text passes, so the caller refuses that
		// case itself.
		if (HexDigitValue(static_cast<TCHAR>(static_cast<unsigned char>(*Cursor))) < 0)
		{
			return false;
		}
	}
	return true;
}
} // namespace

// Lengths are counted in bytes and both bounds are inclusive: with 1 and 4, "ABCD" passes and
// "ABCDE" gives QNV_LimitExceeded. Null, and empty when a minimum is set, give QNV_NotConfigured
// before any length is measured.
QNV_EResult ValidateStringParameter(const char* Text, const TCHAR* FieldName, int32 Minimum, int32 Maximum)
{
	if (!Text)
	{
		QNV_LOG(LogQNV, Error, u"%s cannot be null", FieldName);
		return QNV_NotConfigured;
	}
	if (Text[0] == '\0' && Minimum > 0)
	{
		QNV_LOG(LogQNV, Error, u"%s cannot be empty", FieldName);
		return QNV_NotConfigured;
	}
	const int32 Length = BoundedLength(Text, Maximum);
	if (Length > Maximum)
	{
		QNV_LOG(LogQNV, Error, u"%s must be less than (%d) characters", FieldName, Maximum);
		return QNV_LimitExceeded;
	}
	if (Length < Minimum)
	{
		QNV_LOG(LogQNV, Error, u"%s must be more than (%d) characters", FieldName, Minimum);
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

bool IsAbsolutePath(const FString& Path)
{
	// Only a path from the root is absolute here; "~" is a shell's shorthand that nothing expands.
	return !Path.IsEmpty() && Path[0] == u'/';
}

// OutReason is written only on failure. Separators must already be forward slashes, since the
// absolute test looks for one.
bool CheckCacheDirectory(const FString& Path, FString& OutReason)
{
	if (Path.IsEmpty())
	{
		OutReason = u"Cache directory is empty";
		return false;
	}
	if (!IsAbsolutePath(Path))
	{
		OutReason = u"Cache directory path is relative, it must be an absolute path";
		return false;
	}
	return true;
}

bool CheckAndCopyPlatformOptions(const QNV_Platform_Options& Options, const FString& ProductName, const FString& ProductVersion,
	int32 CallingLanguage, FCheckedPlatformOptions& Out)
{
	const int32 Version = Options.ApiVersion;
	// Comes first because the version decides which of the later fields may be read.
	if (Version < MinApiVersion || Version > MaxApiVersion)
	{
		QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Platform_Create",
			Version, MinApiVersion, MaxApiVersion);
		return Fail(QNV_IncompatibleVersion);
	}
	if (!Options.ProductId || !Options.SandboxId || Options.ProductId[0] == '\0' || Options.SandboxId[0] == '\0')
	{
		QNV_LOG(LogQNV, Error, u"ProductId or SandboxId not configured");
		return Fail(QNV_NotConfigured);
	}
	if (!IsValidCredential(Options.ClientId) || !IsValidCredential(Options.ClientSecret))
	{
		QNV_LOG(LogQNV, Error, u"ClientId and ClientSecret must be ANSI strings between 1 and 16384 in length");
		return Fail(QNV_NotConfigured);
	}
	// A null key means no encryption key and is accepted; a key that is present must have at least
	// one digit.
	if (Version >= 2 && Options.EncryptionKey)
	{
		if (Options.EncryptionKey[0] == '\0')
		{
			QNV_LOG(LogQNV, Error, u"Encryption key cannot be empty");
			return Fail(QNV_InvalidParameters);
		}
		if (!IsHexText(Options.EncryptionKey))
		{
			QNV_LOG(LogQNV, Error, u"Encryption key can only be hex digits");
			return Fail(QNV_InvalidParameters);
		}
	}
	if (Version >= 3)
	{
		if (Options.OverrideCountryCode)
		{
			const QNV_EResult Result = ValidateStringParameter(Options.OverrideCountryCode, u"CountryCode", 1, 4);
			if (Result != QNV_Success)
			{
				return Fail(Result);
			}
		}
		if (Options.OverrideLocaleCode)
		{
			const QNV_EResult Result = ValidateStringParameter(Options.OverrideLocaleCode, u"LocaleCode", 1, 9);
			if (Result != QNV_Success)
			{
				return Fail(Result);
			}
		}
	}
	// Required from version 4 on; for older callers the copy's DeploymentId is left untouched.
	if (Version >= 4 && (!Options.DeploymentId || Options.DeploymentId[0] == '\0'))
	{
		QNV_LOG(LogQNV, Error, u"DeploymentId cannot be null or empty");
		return Fail(QNV_InvalidParameters);
	}
	// Reserved options of another version are ignored, not refused, and the backend environment
	// then falls back to "Prod".
	const QNV_PlatformReservedOptions* Reserved =
		Options.ReservedOptions && Options.ReservedOptions->ApiVersion == 1 ? Options.ReservedOptions : nullptr;

	FPlatformOptionsCopy& Copy = Out.Copy;
	if (!IsValidId(Options.ProductId))
	{
		QNV_LOG(LogQNV, Error, u"Invalid product id passed into QNV_Platform_Create.");
		return false;
	}
	if (!IsValidId(Options.SandboxId))
	{
		QNV_LOG(LogQNV, Error, u"Invalid sandbox id passed into QNV_Platform_Create.");
		return false;
	}
	const FString ProductId = AnsiToString(Options.ProductId);
	const FString SandboxId = AnsiToString(Options.SandboxId);
	Copy.ProductName = ProductName;
	Copy.ProductVersion = ProductVersion;
	Copy.CallingLanguage = CallingLanguage;
	Copy.bIsServer = Options.IsServer != 0;
	Copy.ProductId = ProductId;
	Copy.SandboxId = SandboxId;

	if (Version >= 4)
	{
		if (!IsValidId(Options.DeploymentId))
		{
			QNV_LOG(LogQNV, Error, u"Invalid deployment id passed into QNV_Platform_Create.");
			return false;
		}
		Copy.DeploymentId = AnsiToString(Options.DeploymentId);
	}
	Copy.BackendEnvironment = Reserved && Reserved->BackendEnvironment ? AnsiToString(Reserved->BackendEnvironment) : FString(u"Prod");

	if (Version >= 2 && Options.EncryptionKey)
	{
		Copy.EncryptionKey = DecodeHexKey(Options.EncryptionKey);
	}
	if (Version >= 3)
	{
		if (Options.OverrideCountryCode)
		{
			Copy.OverrideCountryCode = AnsiToString(Options.OverrideCountryCode);
		}
		if (Options.OverrideLocaleCode)
		{
			Copy.OverrideLocaleCode = AnsiToString(Options.OverrideLocaleCode);
		}
	}
	if (Version >= 5)
	{
		// For example, flags 0x98 at version 9 give 0x98 & 0x77 = 0x10, and 0x18 with the reserved
		// bit. At version 8 the same flags keep nothing and give 0x8.
		Copy.Flags = (Options.Flags & (Version >= 9 ? FlagsKeptFromVersion9 : FlagsKeptBeforeVersion9)) | ReservedFlag;
	}
	if (Version >= 6 && Options.CacheDirectory)
	{
		const FUtf8ToWide Wide(Options.CacheDirectory);
		FString Path(Wide.Get(), Wide.Length());
		const FWideToUtf8 RoundTrip(*Path, Path.Len());
		const int32 GivenBytes = static_cast<int32>(std::strlen(Options.CacheDirectory));
		// Invalid UTF-8 cannot survive the trip to wide text and back: a lone 0xFF is never what
		// the encoder writes. The lengths are compared first so that memcmp stays inside both
		// buffers.
		if (RoundTrip.Length() != GivenBytes || std::memcmp(RoundTrip.Get(), Options.CacheDirectory, static_cast<size_t>(GivenBytes)) != 0)
		{
			QNV_LOG(LogQNV, Error, u"Invalid CacheDirectory supplied in platform options, Path: %s, Error: Contained invalid UTF-8 code point",
				*Path);
			return false;
		}
		// Must precede the check below, which accepts only a leading "/": "\data" becomes "/data"
		// and passes.
		Path.ReplaceCharInPlace(u'\\', u'/');
		FString Reason;
		if (!CheckCacheDirectory(Path, Reason))
		{
			QNV_LOG(LogQNV, Error, u"Invalid CacheDirectory supplied in platform options, Path: %s, Error: %s", *Path, *Reason);
			return false;
		}
		// The game named this directory itself: its files go there, not beneath the library's own.
		UseCacheDirectoryAsGiven(Path);
		Copy.CacheDirectory = Path;
	}
	if (Version >= 11 && Options.RTCOptions)
	{
		if (Options.RTCOptions->ApiVersion != 1)
		{
			QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Platform_RTCOptions",
				Options.RTCOptions->ApiVersion, 1, 1);
			return false;
		}
		// Of the caller's RTC options only the version is read; the copy gets default ones.
		Copy.RTCOptions = FBaseRTCInitializationOptions();
	}
	Out.TickBudgetMs = Version >= 7 ? Options.TickBudgetMs : 0;
	Out.ClientId = AnsiToString(Options.ClientId);
	Out.ClientSecret = AnsiToString(Options.ClientSecret);
	return true;
}

// Bits without a name are skipped, the reserved 0x8 among them: 0x1A gives
// "DisableOverlay+EnableD3D9Overlay", and 0x8 alone gives "None".
FString PlatformFlagsText(uint64 Flags)
{
	static constexpr struct
	{
		uint64 Bit;
		const TCHAR* Name;
	} Names[] = {
		{0x1, u"LoadingInEditor"},
		{0x2, u"DisableOverlay"},
		{0x4, u"DisableSocialOverlay"},
		{0x10, u"EnableD3D9Overlay"},
		{0x20, u"EnableD3D10Overlay"},
		{0x40, u"EnableOpenGLOverlay"},
	};
	FString Text;
	for (const auto& Entry : Names)
	{
		if ((Flags & Entry.Bit) != 0)
		{
			if (!Text.IsEmpty())
			{
				Text += u"+";
			}
			Text += Entry.Name;
		}
	}
	return Text.IsEmpty() ? FString(u"None") : Text;
}
} // namespace Zelk::Farlink
