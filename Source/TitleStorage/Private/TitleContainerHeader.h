// The header of the title container: the backend makes the container, the library only reads it
// from the cached copy, which comes from the backend as it stored it.
//
// Title container, little-endian:
//   offset  0  int16  Magic                 30876 (0x789C): the file starts with 9C 78
//   offset  2  int16  Version               1; 2 and above are newer than this reader
//   offset  4  int16  HeaderSize            offset of the payload, 42 to the file's length
//   offset  6  12     InitializationVector  the GCM vector
//   offset 18  16     AuthTag               the GCM tag of the whole payload
//   offset 34  int64  PayloadSize           plaintext bytes, below 4 GiB
//   offset 42  ...    further header bytes up to HeaderSize, skipped
//   HeaderSize        ciphertext: AES-256-GCM in one stream under the application's key, no AAD
// Any thread; a reader belongs to its caller.
#pragma once

#include "CoreTypes.h"
#include "Serialization/Archive.h"

namespace Zelk::Farlink
{
inline constexpr int16 TitleContainerMagic = 30876;
inline constexpr int16 TitleContainerVersion = 1;
inline constexpr int64 TitleContainerFixedHeaderBytes = 42;

struct FTitleContainerHeader
{
	int16 Magic = 0;
	int16 Version = 0;
	int16 HeaderSize = static_cast<int16>(TitleContainerFixedHeaderBytes);
	uint8 InitializationVector[12] = {};
	uint8 AuthTag[16] = {};
	int64 PayloadSize = 0;
};

enum class ETitleContainerHeaderVerdict : uint8
{
	// The reader stands at HeaderSize, before the ciphertext.
	Valid,
	// Shorter than the fixed header.
	TooSmall,
	WrongMagic,
	// HeaderSize below 42 or beyond the file.
	WrongHeaderSize,
	// A Version of 2 or more.
	NewerVersion,
	// Any other failure: version 0, or a payload announced where the file ends.
	InputError,
	// A PayloadSize that is negative or does not fit 32 bits.
	PayloadTooLarge,
	// A file whose length is not HeaderSize plus PayloadSize.
	SizeMismatch,
};

// Reads the header field by field from Reader (the whole file) and judges it.
ETitleContainerHeaderVerdict ReadTitleContainerHeader(FArchive& Reader, FTitleContainerHeader& Header);
} // namespace Zelk::Farlink
