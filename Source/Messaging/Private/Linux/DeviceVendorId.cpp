#include "DeviceVendorId.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/GlobalId.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelk::Farlink
{
namespace
{
constexpr int UuidLength = 36;

bool IsUuidText(const char* Text, ssize_t Length)
{
	if (Length != UuidLength)
	{
		return false;
	}
	for (int Index = 0; Index < UuidLength; ++Index)
	{
		const char C = Text[Index];
		const bool bHyphen = Index == 8 || Index == 13 || Index == 18 || Index == 23;
		if (bHyphen ? C != '-' : !((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')))
		{
			return false;
		}
	}
	return true;
}

// The id kept in the file; empty when there is none or it is not a UUID. O_NOFOLLOW: a link
// planted in a shared directory does not make the library read another file.
FString ReadId(const std::string& Path)
{
	const int File = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (File < 0)
	{
		return FString();
	}
	char Buffer[UuidLength + 1] = {};
	const ssize_t Read = ::read(File, Buffer, sizeof(Buffer));
	::close(File);
	if (!IsUuidText(Buffer, Read))
	{
		return FString();
	}
	FString Id;
	Id.AppendAnsiChars(Buffer, UuidLength);
	return Id;
}
} // namespace

FString ReadOrCreateDeviceVendorId(const FString& CacheDirectory)
{
	if (CacheDirectory.IsEmpty())
	{
		return FString();
	}
	const FWideToUtf8 Directory(*CacheDirectory, CacheDirectory.Len());
	std::string Path(reinterpret_cast<const char*>(Directory.Get()), Directory.Length());
	Path += "/ZelkConnectDeviceId";
	if (FString Existing = ReadId(Path); !Existing.IsEmpty())
	{
		return Existing;
	}
	const FString Made = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex36Hyphenated);
	const FWideToUtf8 Text(*Made, Made.Len());
	// Made whole under a name of its own, then moved into place: a second platform reads either no
	// file or a complete one, and the first one to move wins for both.
	const std::string Temporary = Path + "." + std::to_string(::getpid()) + ".tmp";
	const int File = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (File < 0)
	{
		QNV_LOG(LogQNVMessaging, Warning, u"No device id: the cache directory takes no file (errno %d)", errno);
		return FString();
	}
	const bool bWritten = ::write(File, Text.Get(), static_cast<size_t>(Text.Length())) == Text.Length();
	::close(File);
	if (!bWritten || ::link(Temporary.c_str(), Path.c_str()) != 0)
	{
		::unlink(Temporary.c_str());
		// Another platform made it first (or the write failed): what the file holds now is the id.
		return ReadId(Path);
	}
	::unlink(Temporary.c_str());
	return Made;
}
} // namespace Zelk::Farlink
