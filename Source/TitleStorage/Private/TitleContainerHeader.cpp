#include "TitleContainerHeader.h"

namespace Zelk::Farlink
{
namespace
{
int16 ReadInt16(FArchive& Reader)
{
	uint8 Bytes[2] = {};
	Reader.Serialize(Bytes, 2);
	return static_cast<int16>(Bytes[0] | (Bytes[1] << 8));
}

int64 ReadInt64(FArchive& Reader)
{
	uint8 Bytes[8] = {};
	Reader.Serialize(Bytes, 8);
	uint64 Value = 0;
	for (int32 Index = 7; Index >= 0; --Index)
	{
		Value = (Value << 8) | Bytes[Index];
	}
	return static_cast<int64>(Value);
}

// Marks the reader in error when the field was refused, or the reader failed or ended after it.
bool Stopped(FArchive& Reader, bool bRefused)
{
	if (bRefused || Reader.IsError() || Reader.AtEnd())
	{
		Reader.SetError();
		return true;
	}
	return false;
}

ETitleContainerHeaderVerdict Judge(const FTitleContainerHeader& Header, int64 FileSize)
{
	if (Header.Magic != TitleContainerMagic)
	{
		return ETitleContainerHeaderVerdict::WrongMagic;
	}
	// The header size is read only after a version this reader knows.
	if (Header.Version == TitleContainerVersion && (Header.HeaderSize < TitleContainerFixedHeaderBytes || Header.HeaderSize > FileSize))
	{
		return ETitleContainerHeaderVerdict::WrongHeaderSize;
	}
	if (static_cast<uint16>(Header.Version) >= 2)
	{
		return ETitleContainerHeaderVerdict::NewerVersion;
	}
	return ETitleContainerHeaderVerdict::InputError;
}
} // namespace

ETitleContainerHeaderVerdict ReadTitleContainerHeader(FArchive& Reader, FTitleContainerHeader& Header)
{
	const int64 FileSize = Reader.TotalSize();
	if (FileSize < TitleContainerFixedHeaderBytes)
	{
		return ETitleContainerHeaderVerdict::TooSmall;
	}
	Header.Magic = ReadInt16(Reader);
	if (Stopped(Reader, Header.Magic != TitleContainerMagic))
	{
		return Judge(Header, FileSize);
	}
	Header.Version = ReadInt16(Reader);
	if (Stopped(Reader, Header.Version != TitleContainerVersion))
	{
		return Judge(Header, FileSize);
	}
	Header.HeaderSize = ReadInt16(Reader);
	if (Stopped(Reader, Header.HeaderSize < TitleContainerFixedHeaderBytes || Header.HeaderSize > FileSize))
	{
		return Judge(Header, FileSize);
	}
	Reader.Serialize(Header.InitializationVector, sizeof(Header.InitializationVector));
	if (Stopped(Reader, false))
	{
		return Judge(Header, FileSize);
	}
	Reader.Serialize(Header.AuthTag, sizeof(Header.AuthTag));
	if (Stopped(Reader, false))
	{
		return Judge(Header, FileSize);
	}
	Header.PayloadSize = ReadInt64(Reader);
	if (Reader.IsError() || (Reader.AtEnd() && Header.PayloadSize != 0))
	{
		Reader.SetError();
		return Judge(Header, FileSize);
	}
	// The sizes the application sees are 32-bit: a larger payload is not a title file.
	if (Header.PayloadSize < 0 || Header.PayloadSize > static_cast<int64>(UINT32_MAX))
	{
		return ETitleContainerHeaderVerdict::PayloadTooLarge;
	}
	// The size lies outside the tag, which is checked over whatever ciphertext the file holds: a
	// header promising less than the file carries would read as a shorter file that verifies.
	if (FileSize - Header.HeaderSize != Header.PayloadSize)
	{
		return ETitleContainerHeaderVerdict::SizeMismatch;
	}
	Reader.Seek(Header.HeaderSize);
	return ETitleContainerHeaderVerdict::Valid;
}
} // namespace Zelk::Farlink
