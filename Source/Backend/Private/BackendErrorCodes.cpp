#include "Backend/BackendErrorCodes.h"

#include "BackendErrorTable.h"
#include "Hash/Crc32.h"

namespace Zelk::Farlink
{
namespace
{
constexpr int32 BucketCount = 256;
constexpr int32 MaxEntries = 512;
// Longer than any key: a longer code cannot be one and is not hashed.
constexpr int32 MaxKeyLength = 128;

TCHAR LowerAscii(TCHAR Unit)
{
	return Unit >= u'A' && Unit <= u'Z' ? static_cast<TCHAR>(Unit - u'A' + u'a') : Unit;
}

// Copies Text lower-cased (ASCII letters only) into Out with a terminator; false when it is too
// long to be a key or holds a zero unit.
bool LowerIntoBuffer(const TCHAR* Text, int32 Length, TCHAR (&Out)[MaxKeyLength + 1])
{
	if (Length > MaxKeyLength)
	{
		return false;
	}
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Text[Index] == 0)
		{
			return false;
		}
		Out[Index] = LowerAscii(Text[Index]);
	}
	Out[Length] = 0;
	return true;
}

bool EqualsIgnoringAsciiCase(const TCHAR* Lowered, int32 Length, const TCHAR* Key)
{
	for (int32 Index = 0; Index < Length; ++Index)
	{
		if (Key[Index] == 0 || LowerAscii(Key[Index]) != Lowered[Index])
		{
			return false;
		}
	}
	return Key[Length] == 0;
}

// Chained buckets over the entry array: the CRC-32 of the ASCII-lower-cased key picks the
// bucket, so a code in any letter case lands where its key does.
class FBackendErrorMap
{
public:
	FBackendErrorMap()
	{
		for (int16& Head : Heads)
		{
			Head = -1;
		}
		const int32 Count = GBackendErrorEntryCount < MaxEntries ? GBackendErrorEntryCount : MaxEntries;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			const TCHAR* Key = GBackendErrorEntries[Index].Key;
			int32 Length = 0;
			while (Key[Length] != 0)
			{
				++Length;
			}
			TCHAR Lowered[MaxKeyLength + 1];
			if (!LowerIntoBuffer(Key, Length, Lowered))
			{
				continue;
			}
			const int32 Bucket = static_cast<int32>(HashWideStringCrc32(Lowered, 0) & (BucketCount - 1));
			Next[Index] = Heads[Bucket];
			Heads[Bucket] = static_cast<int16>(Index);
		}
	}

	QNV_EResult Find(const FString& Code) const
	{
		TCHAR Lowered[MaxKeyLength + 1];
		if (!LowerIntoBuffer(Code.Len() > 0 ? *Code : u"", Code.Len(), Lowered))
		{
			return QNV_UnexpectedError;
		}
		const int32 Bucket = static_cast<int32>(HashWideStringCrc32(Lowered, 0) & (BucketCount - 1));
		for (int32 Index = Heads[Bucket]; Index >= 0; Index = Next[Index])
		{
			if (EqualsIgnoringAsciiCase(Lowered, Code.Len(), GBackendErrorEntries[Index].Key))
			{
				return GBackendErrorEntries[Index].Value;
			}
		}
		return QNV_UnexpectedError;
	}

private:
	int16 Heads[BucketCount];
	int16 Next[MaxEntries] = {};
};
} // namespace

QNV_EResult LookupBackendErrorCode(const FString& Code)
{
	// Built once, on first use, under the language's thread-safe static initialisation.
	static const FBackendErrorMap Map;
	return Map.Find(Code);
}
} // namespace Zelk::Farlink
