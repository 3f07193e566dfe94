/*
 * Writes strings to files in a chosen encoding and reads whole files back as text or raw bytes.
 * When loading text, the bytes are read in one go and DecodeFileText picks the encoding from the
 * byte order mark, falling back to UTF-8 when there is none. Decoded strings carry their
 * terminating zero inside the character array, hence the extra unit in each size.
 */
#include "Misc/FileContents.h"

#include "HAL/FileManager.h"
#include "Logging/CoreLogChannels.h"
#include "Serialization/Archive.h"
#include "String/UnicodeTranscode.h"

#include <climits>
#include <memory>

namespace
{
namespace FileContentsLogText
{
inline constexpr TCHAR AlreadyRead[] = u"Archive '%s' has already been read from.";
inline constexpr TCHAR FailedToRead[] = u"Failed to read file '%s' error.";
} // namespace FileContentsLogText

// Strings and arrays count in int32; the two extra units leave room for a terminator.
constexpr int64 LargestLoadableFile = INT32_MAX - 2;

void WriteUtf8(FArchive& Writer, const TCHAR* Text, int32 Length)
{
	// The first call, with no buffer, only measures; the second fills a buffer of exactly that
	// size.
	const int64 Count = FUnicodeTranscode::Utf16ToUtf8(nullptr, 0, Text, Length);
	TArray<uint8> Bytes;
	Bytes.SetNum(static_cast<int32>(Count), false);
	FUnicodeTranscode::Utf16ToUtf8(reinterpret_cast<UTF8CHAR*>(Bytes.GetData()), Count, Text, Length);
	Writer.Serialize(Bytes.GetData(), Count);
}

bool HasWideUnits(const TCHAR* Text, int32 Length)
{
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Text[Index] > 127)
		{
			return true;
		}
	}
	return false;
}
} // namespace

bool SaveStringToFile(const TCHAR* Text, int32 Length, const TCHAR* Filename, EFileTextEncoding Encoding)
{
	std::unique_ptr<FArchive> Writer(FFileManager::Get().CreateFileWriter(Filename, 0));
	if (!Writer)
	{
		return false;
	}
	// A negative length means that the text is zero-terminated and has to be measured.
	if (Length < 0)
	{
		Length = 0;
		while (Text[Length] != 0)
		{
			++Length;
		}
	}
	// Empty text leaves an empty file, without a byte order mark, whatever the encoding.
	if (Length > 0)
	{
		if (Encoding == EFileTextEncoding::EncodingUtf16
			|| (Encoding == EFileTextEncoding::EncodingAuto && HasWideUnits(Text, Length)))
		{
			// File order is little-endian whatever the machine's.
			TArray<uint8> Bytes;
			// Two bytes for the mark and two per unit: "A" is written as FF FE 41 00.
			Bytes.SetNum(2 + 2 * Length, false);
			Bytes[0] = 0xFF;
			Bytes[1] = 0xFE;
			for (int32 Index = 0; Index < Length; ++Index)
			{
				Bytes[2 + 2 * Index] = static_cast<uint8>(Text[Index] & 0xFF);
				Bytes[3 + 2 * Index] = static_cast<uint8>(Text[Index] >> 8);
			}
			Writer->Serialize(Bytes.GetData(), Bytes.Num());
		}
		else if (Encoding == EFileTextEncoding::EncodingUtf8)
		{
			WriteUtf8(*Writer, Text, Length);
		}
		else if (Encoding == EFileTextEncoding::EncodingUtf8WithBom)
		{
			uint8 Mark[3] = {0xEF, 0xBB, 0xBF};
			Writer->Serialize(Mark, 3);
			WriteUtf8(*Writer, Text, Length);
		}
		else
		{
			// Automatic encoding ends up here when no unit is above 127, so plain text takes one
			// byte per character and no mark.
			TArray<uint8> Bytes;
			Bytes.SetNum(Length, false);
			FUnicodeTranscode::Utf16ToNarrow(reinterpret_cast<ANSICHAR*>(Bytes.GetData()), Text, Length);
			Writer->Serialize(Bytes.GetData(), Length);
		}
	}
	Writer->Close();
	// Tested after Close, so that an error raised only while closing still makes the save fail.
	return !Writer->IsError() && !Writer->IsCriticalError();
}

FString DecodeFileText(const uint8* Bytes, int64 Count)
{
	FString Result;
	if (Count <= 0)
	{
		return Result;
	}
	TArray<TCHAR>& Units = Result.GetCharArray();
	// UTF-16 needs an even number of bytes, so an odd-sized file is decoded as UTF-8 even if it
	// begins like a UTF-16 mark.
	const bool bEven = Count % 2 == 0;
	const bool bBigEndian = bEven && Bytes[0] == 0xFE && Bytes[1] == 0xFF;
	const bool bLittleEndian = bEven && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
	if (bBigEndian || bLittleEndian)
	{
		const int64 UnitCount = (Count - 2) / 2;
		if (UnitCount == 0)
		{
			return Result;
		}
		// For the bytes FE FF 00 41 the unit count is 1: the array gets two units, 0x0041 and the
		// terminator.
		Units.SetNum(static_cast<int32>(UnitCount + 1), false);
		const uint8* Source = Bytes + 2;
		for (int64 Index = 0; Index < UnitCount; ++Index)
		{
			const uint8 First = Source[2 * Index];
			const uint8 Second = Source[2 * Index + 1];
			Units[static_cast<int32>(Index)] = bBigEndian ? static_cast<TCHAR>((First << 8) | Second)
														  : static_cast<TCHAR>((Second << 8) | First);
		}
		Units[static_cast<int32>(UnitCount)] = 0;
		return Result;
	}

	if (Count > 2 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
	{
		Bytes += 3;
		Count -= 3;
	}
	const UTF8CHAR* Source = reinterpret_cast<const UTF8CHAR*>(Bytes);
	const int64 UnitCount = FUnicodeTranscode::Utf8ToUtf16(nullptr, 0, Source, Count);
	// Also covers a file holding nothing but the UTF-8 mark, where Count is now 0; the array stays
	// empty, without a lone terminator.
	if (UnitCount <= 0)
	{
		return Result;
	}
	Units.SetNum(static_cast<int32>(UnitCount + 1), false);
	FUnicodeTranscode::Utf8ToUtf16(Units.GetData(), UnitCount, Source, Count);
	Units[static_cast<int32>(UnitCount)] = 0;
	return Result;
}

bool LoadFileToString(FString& Result, const TCHAR* Filename)
{
	std::unique_ptr<FArchive> Reader(FFileManager::Get().CreateFileReader(Filename, 0));
	if (!Reader)
	{
		return false;
	}
	const int64 Size = Reader->TotalSize();
	if (Size < 0)
	{
		return false;
	}
	if (Size == 0)
	{
		// An empty file is a success and clears Result, whereas the failure returns in this
		// function leave the caller's string untouched.
		Result = FString();
		return Reader->Close();
	}
	// Size covers the whole file, so reading that many bytes is only right from the very start.
	if (Reader->Tell() != 0)
	{
		QNV_LOG(LogStreaming, Warning, FileContentsLogText::AlreadyRead, *Reader->GetArchiveName());
		return false;
	}
	if (Size > LargestLoadableFile)
	{
		return false;
	}
	TArray<uint8> Bytes;
	Bytes.SetNum(static_cast<int32>(Size), false);
	Reader->Serialize(Bytes.GetData(), Size);
	const bool bClosed = Reader->Close();
	Result = DecodeFileText(Bytes.GetData(), Size);
	// Result has been replaced by this point even if closing failed and false is returned.
	return bClosed;
}

bool LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename)
{
	std::unique_ptr<FArchive> Reader(FFileManager::Get().CreateFileReader(Filename, 0));
	if (!Reader)
	{
		QNV_LOG(LogStreaming, Warning, FileContentsLogText::FailedToRead, Filename);
		return false;
	}
	const int64 Size = Reader->TotalSize();
	if (Size < 0 || Size > LargestLoadableFile)
	{
		return false;
	}
	Result.Reset();
	// Room for two more bytes lets a caller append a terminator without reallocating; the size
	// limit above keeps this sum within int32.
	Result.Reserve(static_cast<int32>(Size + 2));
	Result.SetNum(static_cast<int32>(Size), false);
	Reader->Serialize(Result.GetData(), Size);
	return Reader->Close();
}
