/*
 * Keeps ini files in memory by name and answers typed reads of their sections and keys. A read
 * goes from the getter through FindSectionIn to Find, which loads a file on first use, and then to
 * the section's entries. A single-value read also resolves its key to an interned name and
 * announces a hit to the bound delegates. Flush writes files back and drops them, so pointers to
 * files, sections or values must not be kept across it. InitializeConfigCache must run before
 * GConfig is used, and ShutdownConfigCache ends its life.
 */
#include "Misc/ConfigCache.h"

#include "Logging/LogChannelRegistry.h"

#include "Misc/ConfigFileAccess.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/OutputDevice.h"
#include "Misc/ConfigLog.h"
#include "Misc/ConfigPaths.h"
#include "Misc/ConfigValue.h"
#include "Serialization/ByteCountingArchive.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

// Null until InitializeConfigCache creates the cache and again after ShutdownConfigCache, so code
// that can run outside that span has to test it.
FConfigCache* GConfig = nullptr;
// The key of the SDK's own ini file, used by the getters that take no file name. Add compares
// against it, so it must be set before that file is added.
FString GSdkIniName;

FConfigCache::FConfigCache() = default;

// The empty name makes Flush take every file. Clear then frees whatever the flush kept, including
// files it could not save.
FConfigCache::~FConfigCache()
{
	Flush(FString());
	SdkFile = nullptr;
	Files.Clear();
}

void FConfigCache::TurnFileOperationsOff()
{
	bFileOperationsOff = true;
}

void FConfigCache::TurnFileOperationsOn()
{
	bFileOperationsOff = false;
}

bool FConfigCache::FileOperationsOff() const
{
	return bFileOperationsOff;
}

// Returns the cached file or loads it on demand. A cached file is found even while file operations
// are off, since that test comes after the lookup. With bCreateIfNotFound the existence check is
// skipped, so a name with no file behind it still gets an entry in the cache. The pointer belongs
// to the cache.
FIniFile* FConfigCache::Find(const FString& FileName, bool bCreateIfNotFound)
{
	if (FileName.IsEmpty())
	{
		return nullptr;
	}
	if (FIniFile* Cached = FindConfigFile(FileName))
	{
		return Cached;
	}
	if (bFileOperationsOff)
	{
		return nullptr;
	}
	if (!bCreateIfNotFound && !DoesConfigFileExist(FileName))
	{
		return nullptr;
	}
	FIniFile& File = Add(FileName);
	File.LoadFromDisk(FileName);
	QNV_LOG(LogConfig, Verbose, ConfigLogText::LoadedFile, *FileName);
	return &File;
}

// Looks only at what is cached and never loads. The remembered SDK file is compared first because
// the getters without a file name all ask for it, which spares them the map lookup.
FIniFile* FConfigCache::FindConfigFile(const FString& FileName)
{
	// The same spelling is the same key; any other spelling asks the map, which ignores case.
	if (SdkFile && FileName.Len() == SdkFileName.Len() &&
		std::memcmp(*FileName, *SdkFileName, sizeof(TCHAR) * static_cast<SIZE_T>(FileName.Len())) == 0)
	{
		return SdkFile;
	}
	std::unique_ptr<FIniFile>* Found = Files.Find(FileName);
	return Found ? Found->get() : nullptr;
}

// Walks the whole map, because files are keyed by file name and not by their short name. If
// several share a short name, the first in map order wins.
FIniFile* FConfigCache::FindFileByShortName(FInternedName ShortName)
{
	for (auto& Pair : Files)
	{
		if (Pair.Value && Pair.Value->Name == ShortName)
		{
			return Pair.Value.get();
		}
	}
	return nullptr;
}

FIniFile& FConfigCache::Add(const FString& FileName)
{
	std::unique_ptr<FIniFile> File(new FIniFile());
	// Taken before the move, which leaves File empty. The object itself stays where it is on the
	// heap, so the reference remains good once the map owns it.
	FIniFile& Result = *File;
	Files.Put(FileName, std::move(File));
	// A file put under the SDK ini's key replaces the remembered one, and takes its spelling.
	if (FileName == GSdkIniName || (SdkFile && FileName == SdkFileName))
	{
		SdkFile = &Result;
		SdkFileName = FileName;
	}
	return Result;
}

// Saves and then drops the matching files; an empty name matches them all. The next Find of a
// dropped name reads it from disk again. An in-memory cache returns at once and keeps its
// contents, as they have no file to come back from.
void FConfigCache::Flush(const FString& FileName)
{
	if (bIsInMemoryOnly)
	{
		return;
	}
	if (bFileOperationsOff)
	{
		QNV_LOG(LogConfig, Warning, ConfigLogText::FlushWithFileOperationsOff);
		return;
	}
	// The names are copied first because the loop below removes entries, which must not happen
	// while the map is being walked.
	TArray<FString> Matching;
	for (const auto& Pair : Files)
	{
		if (FileName.IsEmpty() || Pair.Key == FileName)
		{
			Matching.Add(Pair.Key);
		}
	}
	for (const FString& Name : Matching)
	{
		FIniFile& File = *Files.Find(Name)->get();
		File.Write(Name);
		// Dropping a file whose changes could not be saved would lose them; it stays until a
		// later flush saves it.
		if (!(File.bDirty && !File.bNoSave))
		{
			// Forget the SDK file before Remove destroys it, or FindConfigFile would hand out a
			// dangling pointer on its next exact match.
			if (&File == SdkFile)
			{
				SdkFile = nullptr;
				SdkFileName = FString();
			}
			Files.Remove(Name);
		}
	}
}

// Passes false to Find, so asking for a file that does not exist adds nothing to the cache. A file
// that does exist is loaded here as a side effect.
FConfigSection* FConfigCache::FindSectionIn(const FString& FileName, const TCHAR* Section)
{
	FIniFile* File = Find(FileName, false);
	return File ? File->FindSectionByText(FStringView(Section)) : nullptr;
}

// Looks up without telling OnValueRead, which is ReadValue's part. A key that was never interned
// ends the search early, since no section can hold it. When a key occurs several times, the
// section gives its latest addition.
const FConfigValue* FConfigCache::FindValue(const FString& FileName, const TCHAR* Section, const TCHAR* Key)
{
	FConfigSection* Found = FindSectionIn(FileName, Section);
	FInternedName KeyName;
	if (!Found || !FindConfigKeyName(Key, KeyName))
	{
		return nullptr;
	}
	return Found->Find(KeyName);
}

// Only a hit is broadcast. The value's pointer is held across the broadcast, so a binding must not
// flush the file or change its section.
const FConfigValue* FConfigCache::ReadValue(const FString& FileName, const TCHAR* Section, const TCHAR* Key)
{
	const FConfigValue* Value = FindValue(FileName, Section, Key);
	if (Value)
	{
		OnValueRead().Broadcast(FileName, Section, Key);
	}
	return Value;
}

// On a miss OutValue is left as it was, so a caller can put its default there first. The other
// single-value getters keep the same rule.
bool FConfigCache::GetString(const TCHAR* Section, const TCHAR* Key, FString& OutValue, const FString& FileName)
{
	const FConfigValue* Value = ReadValue(FileName, Section, Key);
	if (!Value)
	{
		return false;
	}
	OutValue = Value->GetValue();
	return true;
}

bool FConfigCache::GetBool(const TCHAR* Section, const TCHAR* Key, bool& OutValue, const FString& FileName)
{
	const FConfigValue* Value = ReadValue(FileName, Section, Key);
	if (!Value)
	{
		return false;
	}
	OutValue = Value->GetValue().ToBool();
	return true;
}

bool FConfigCache::GetInt(const TCHAR* Section, const TCHAR* Key, int32& OutValue)
{
	const FConfigValue* Value = ReadValue(GSdkIniName, Section, Key);
	if (!Value)
	{
		return false;
	}
	// A number of up to nine digits is read directly; a longer one is read as 64 bits and limited,
	// so that a number beyond the int32 range gives the nearest bound rather than its low 32 bits
	// (a count of 99999999999 is not 1215752191).
	const TCHAR* Text = *Value->GetValue();
	// Skips one sign so that only digits are counted: "-2147483648" has ten digits and takes the
	// 64-bit route, while "-999999999" has nine and is read directly. Nine digits reach at most
	// 999999999, which fits an int32. The count stops at ten, as more digits would not change the
	// choice.
	const TCHAR* const Digits = Text + (*Text == u'-' || *Text == u'+' ? 1 : 0);
	int32 Count = 0;
	while (Count < 10 && Digits[Count] >= u'0' && Digits[Count] <= u'9')
	{
		++Count;
	}
	if (Count < 10)
	{
		OutValue = FGenericWidePlatformString::ToInt32(Text);
		return true;
	}
	const int64 Parsed = FGenericWidePlatformString::ToInt64(Text);
	OutValue = static_cast<int32>(std::clamp<int64>(Parsed, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
	return true;
}

void FConfigCache::GetFloat(const TCHAR* Section, const TCHAR* Key, float& OutValue)
{
	if (const FConfigValue* Value = ReadValue(GSdkIniName, Section, Key))
	{
		OutValue = FGenericWidePlatformString::ToFloat(*Value->GetValue());
	}
}

bool FConfigCache::GetDouble(const TCHAR* Section, const TCHAR* Key, double& OutValue)
{
	const FConfigValue* Value = ReadValue(GSdkIniName, Section, Key);
	if (!Value)
	{
		return false;
	}
	OutValue = FGenericWidePlatformString::ToDouble(*Value->GetValue());
	return true;
}

// Gives every value stored under the key, oldest first, because FindSlots returns the slots in
// ascending order. OutValues is emptied even when nothing is found, and the read is broadcast once
// for the whole array.
int32 FConfigCache::GetArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues, const FString& FileName)
{
	OutValues.Reset();
	FConfigSection* Found = FindSectionIn(FileName, Section);
	FInternedName KeyName;
	if (!Found || !FindConfigKeyName(Key, KeyName))
	{
		return 0;
	}
	TArray<int32> Slots;
	Found->FindSlots(KeyName, Slots);
	for (const int32 Slot : Slots)
	{
		OutValues.Add(Found->GetValueAt(Slot).GetValue());
	}
	if (!OutValues.IsEmpty())
	{
		OnValueRead().Broadcast(FileName, Section, Key);
	}
	return OutValues.Num();
}

FConfigSection* FConfigCache::FindSection(const TCHAR* Section)
{
	FConfigSection* Found = FindSectionIn(GSdkIniName, Section);
	if (Found)
	{
		OnSectionRead().Broadcast(GSdkIniName, Section);
	}
	return Found;
}

// A missing value and an empty one both come back as an empty string; use GetString where the
// difference matters.
FString FConfigCache::GetStringValue(const TCHAR* Section, const TCHAR* Key)
{
	FString Value;
	GetString(Section, Key, Value, GSdkIniName);
	return Value;
}

// Groups entries by walking the section in order. A key beginning with FirstKey selects its value
// as the group, and following keys append to that group. With First0=A, Next0=B, Next1=C, Other=D,
// Next2=E, the result is A with B and C: Other ends the group, so E is dropped. FirstKey is tested
// first and wins when both prefixes match. OutMap is not cleared, and a repeated A adds to its
// existing list.
void FConfigCache::ParseNumberedSectionStrings(const TCHAR* Section, const TCHAR* FirstKey, const TCHAR* FollowingKey,
	THashMap<FString, TArray<FString>>& OutMap, const FString& FileName)
{
	FConfigSection* Found = FindSectionIn(FileName, Section);
	if (!Found)
	{
		return;
	}
	// The selection by slot, which stays valid while the map grows.
	int32 Selected = -1;
	for (const auto& Entry : Found->GetEntries())
	{
		const FString KeyText = Entry.Key.ToString();
		const FString& Value = Entry.Value.GetValue();
		if (KeyText.StartsWith(FirstKey, ESearchCase::IgnoreCase))
		{
			Selected = OutMap.FindSlot(Value);
			if (Selected == -1)
			{
				Selected = OutMap.Add(THashMap<FString, TArray<FString>>::FPair(Value, TArray<FString>()));
			}
		}
		else if (KeyText.StartsWith(FollowingKey, ESearchCase::IgnoreCase))
		{
			if (Selected != -1)
			{
				OutMap[Selected].Value.Add(Value);
			}
		}
		else
		{
			Selected = -1;
		}
	}
}

// The same walk as ParseNumberedSectionStrings, with values turned into interned names. Every
// value is interned before its key is tested, so entries that match neither prefix also enter the
// name table.
void FConfigCache::ParseNumberedSectionNames(const TCHAR* Section, const TCHAR* FirstKey, const TCHAR* FollowingKey,
	THashMap<FInternedName, TArray<FInternedName>>& OutMap, const FString& FileName)
{
	FConfigSection* Found = FindSectionIn(FileName, Section);
	if (!Found)
	{
		return;
	}
	int32 Selected = -1;
	for (const auto& Entry : Found->GetEntries())
	{
		const FString KeyText = Entry.Key.ToString();
		const FString& Value = Entry.Value.GetValue();
		const FInternedName ValueName = FInternedName::FromWide(*Value, Value.Len());
		if (KeyText.StartsWith(FirstKey, ESearchCase::IgnoreCase))
		{
			Selected = OutMap.FindSlot(ValueName);
			if (Selected == -1)
			{
				Selected = OutMap.Add(THashMap<FInternedName, TArray<FInternedName>>::FPair(ValueName, TArray<FInternedName>()));
			}
		}
		else if (KeyText.StartsWith(FollowingKey, ESearchCase::IgnoreCase))
		{
			if (Selected != -1)
			{
				OutMap[Selected].Value.Add(ValueName);
			}
		}
		else
		{
			Selected = -1;
		}
	}
}

namespace
{
// One row of the report. Name points at the map's own key, so rows are usable only while the
// cache's map is unchanged.
struct FFileMemory
{
	const FString* Name = nullptr;
	uint64 NumBytes = 0;
	uint64 MaxBytes = 0;
};

// What a file's contents use and have allocated, as its own serialisation reports them.
FFileMemory MeasureFile(const FString& Name, FIniFile& File)
{
	FByteCountingArchive Counter;
	Counter << File;
	return FFileMemory{&Name, Counter.GetNumBytes(), Counter.GetMaxBytes()};
}

// Counts digits for column widths: 0 gives 1, and 1234 is divided three times and gives 4.
int32 DecimalLength(uint64 Value)
{
	int32 Length = 1;
	for (; Value >= 10; Value /= 10)
	{
		++Length;
	}
	return Length;
}
} // namespace

SIZE_T FConfigCache::GetFileMapBytes() const
{
	using FStored = decltype(Files)::FStoredElement;
	const auto& Slots = Files.GetSlots();
	const SIZE_T SlotBytes = static_cast<SIZE_T>(Slots.MaxSlots()) * sizeof(FStored);
	// Occupancy bits are counted in whole 32-bit words: 33 bits round up to 2 words, or 8 bytes.
	const SIZE_T BitBytes = static_cast<SIZE_T>((Slots.GetOccupiedBits().Max() + 31) / 32) * 4;
	const SIZE_T BucketBytes = Files.GetBucketBytes();
	// Files are held by pointer so that their addresses survive the map's growth; their blocks
	// still belong to the cache's own memory.
	const SIZE_T FileBlockBytes = static_cast<SIZE_T>(Files.Num()) * sizeof(FIniFile);
	return SlotBytes + BitBytes + BucketBytes + FileBlockBytes;
}

void FConfigCache::Dump(FOutputDevice& Out)
{
	TArray<FFileMemory> Rows;
	Rows.Reserve(Files.Num());
	for (auto& Pair : Files)
	{
		Rows.Add(MeasureFile(Pair.Key, *Pair.Value));
	}
	// Files that measure the same keep the cache's order, so equal reports read alike.
	std::stable_sort(Rows.GetData(), Rows.GetData() + Rows.Num(),
		[](const FFileMemory& A, const FFileMemory& B)
		{ return A.NumBytes != B.NumBytes ? A.NumBytes > B.NumBytes : A.MaxBytes > B.MaxBytes; });

	int32 NameWidth = 0;
	int32 NumDigits = 0;
	int32 MaxDigits = 0;
	uint64 TotalNum = 0;
	uint64 TotalMax = 0;
	for (const FFileMemory& Row : Rows)
	{
		NameWidth = std::max(NameWidth, Row.Name->Len());
		NumDigits = std::max(NumDigits, DecimalLength(Row.NumBytes));
		MaxDigits = std::max(MaxDigits, DecimalLength(Row.MaxBytes));
		TotalNum += Row.NumBytes;
		TotalMax += Row.MaxBytes;
	}
	// Ten more than the longest number makes each column at least 11 wide, which holds the
	// 8-letter headings and leaves room for a total longer than any row.
	const int32 NumWidth = NumDigits + 10;
	const int32 MaxWidth = MaxDigits + 10;
	const uint64 MapBytes = GetFileMapBytes();

	// Counts are written as 64-bit numbers so that a cache past 4 GiB is not reported modulo 2^32.
	Out.Log(u"Config cache memory usage:");
	Out.LogFormatted(u"%*s %*s %*s", NameWidth, u"FileName", NumWidth, u"NumBytes", MaxWidth, u"MaxBytes");
	for (const FFileMemory& Row : Rows)
	{
		Out.LogFormatted(u"%*s %*llu %*llu", NameWidth, **Row.Name, NumWidth, static_cast<unsigned long long>(Row.NumBytes),
			MaxWidth, static_cast<unsigned long long>(Row.MaxBytes));
	}
	// The map's own bytes are added to both totals, so they exceed the sum of the rows above.
	Out.LogFormatted(u"%*s %*llu %*llu", NameWidth, u"Total", NumWidth, static_cast<unsigned long long>(TotalNum + MapBytes),
		MaxWidth, static_cast<unsigned long long>(TotalMax + MapBytes));
}

// Gives the same figure as the MaxBytes total in Dump: allocated bytes of every file plus the map.
SIZE_T FConfigCache::MeasureMemoryUsage()
{
	SIZE_T Total = GetFileMapBytes();
	for (auto& Pair : Files)
	{
		Total += MeasureFile(Pair.Key, *Pair.Value).MaxBytes;
	}
	return Total;
}

// Returns whether the section exists, so an empty section gives true without a visit. The visitor
// runs during the walk and must not add or remove entries in that section. No read is broadcast.
bool FConfigCache::ForEachEntry(
	const TCallable<void(const FString& Key, const FString& Value)>& Visitor, const TCHAR* Section, const FString& FileName)
{
	FConfigSection* Found = FindSectionIn(FileName, Section);
	if (!Found)
	{
		return false;
	}
	for (const auto& Entry : Found->GetEntries())
	{
		Visitor.Invoke(Entry.Key.ToString(), Entry.Value.GetValue());
	}
	return true;
}

// This and the accessors below each keep one delegate, built on first call and shared by all
// caches in the process.
FConfigFileEvent& FConfigCache::OnFileCreated()
{
	static FConfigFileEvent Delegate;
	return Delegate;
}

FConfigFileEvent& FConfigCache::OnFileDestroyed()
{
	static FConfigFileEvent Delegate;
	return Delegate;
}

FConfigFileExistsOverride& FConfigCache::OnFileExistsOverride()
{
	static FConfigFileExistsOverride Delegate;
	return Delegate;
}

FConfigFileLoadOverride& FConfigCache::OnFileLoadOverride()
{
	static FConfigFileLoadOverride Delegate;
	return Delegate;
}

FConfigFileSaveOverride& FConfigCache::OnFileSaveOverride()
{
	static FConfigFileSaveOverride Delegate;
	return Delegate;
}

FConfigValueRead& FConfigCache::OnValueRead()
{
	static FConfigValueRead Delegate;
	return Delegate;
}

FConfigSectionRead& FConfigCache::OnSectionRead()
{
	static FConfigSectionRead Delegate;
	return Delegate;
}

// The name is settled first, so that Add recognises the SDK file and remembers it. In-memory mode
// keeps Flush from writing or dropping the built-in text. Without an SDKConfig section it returns
// false, with GConfig set but not marked ready and no log reader installed; ShutdownConfigCache
// still frees the cache then.
bool InitializeConfigCache(const FString& DefaultIniText)
{
	GSdkIniName = GetConfigDirectories().ProjectName + u".ini";
	GSdkIniName.ReplaceCharInPlace(u'\\', u'/');
	GConfig = new FConfigCache();
	GConfig->SetInMemoryOnly(true);
	FIniFile& File = GConfig->Add(GSdkIniName);
	File.ProcessInputText(DefaultIniText);
	File.CombineText(u"\n;");
	if (!GConfig->FindSection(u"SDKConfig"))
	{
		return false;
	}
	GConfig->SetReady(true);
	FLogChannelRegistry::Get().SetSectionReader(&ReadCoreLogSection);
	return true;
}

// The log registry holds this as its section reader and may call it after shutdown, hence the null
// test. Lines are appended to what OutLines already has.
void ReadCoreLogSection(TArray<FStringPair>& OutLines)
{
	if (!GConfig)
	{
		return;
	}
	GConfig->ForEachEntry(
		[&OutLines](const FString& Key, const FString& Value) { OutLines.Add(FStringPair{Key, Value}); },
		u"Core.Log", GSdkIniName);
}

void ShutdownConfigCache()
{
	if (!GConfig)
	{
		return;
	}
	GConfig->Flush(FString());
	ReleaseConfigPathTokens();
	delete GConfig;
	// Makes a second shutdown a no-op and lets ReadCoreLogSection see that the cache is gone.
	GConfig = nullptr;
}
