// Writes LocRes and LocMeta files for the tests, field by field as the formats lay them out, so a
// test can also write what a broken or hostile file holds (wrong hashes, bad indices, huge
// counts).
#pragma once

#include "Containers/Array.h"
#include "Internationalization/TextKey.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryWriter.h"
#include "String/FString.h"
#include "TestText.h"

#include <optional>
#include <string>
#include <vector>

struct FLocResKeyRecord
{
	std::string Key;
	uint32 SourceHash = 0;
	// Version 0: the translation itself; later versions: its index in the string array.
	std::string Inline;
	int32 StringIndex = 0;
	// A key hash to store in place of the right one (versions 2 and 3).
	std::optional<uint32> StoredHash;
};

struct FLocResNamespaceRecord
{
	std::string Namespace;
	std::vector<FLocResKeyRecord> Keys;
};

struct FLocResStringRecord
{
	std::string String;
	int32 RefCount = -1; // written from version 2
};

struct FLocResFile
{
	int32 Version = 3;
	std::vector<FLocResNamespaceRecord> Namespaces;
	std::vector<FLocResStringRecord> Strings;
	// An entries count to write in place of the true one (version 2 and later).
	std::optional<uint32> EntriesCount;

	TArray<uint8> Bytes() const
	{
		TArray<uint8> Out;
		FMemoryWriter Writer(Out);
		if (Version >= 1)
		{
			for (uint32 Word : {0x7574140Eu, 0xFC034A67u, 0x9D90154Au, 0x1B7F37C3u})
			{
				Writer << Word;
			}
			uint8 VersionByte = static_cast<uint8>(Version);
			Writer << VersionByte;
		}
		int64 OffsetAt = 0;
		int64 Offset = -1;
		if (Version >= 1)
		{
			OffsetAt = Writer.Tell();
			Writer << Offset;
		}
		if (Version >= 2)
		{
			uint32 Count = 0;
			for (const FLocResNamespaceRecord& Namespace : Namespaces)
			{
				Count += static_cast<uint32>(Namespace.Keys.size());
			}
			Count = EntriesCount.value_or(Count);
			Writer << Count;
		}
		int32 NamespaceCount = static_cast<int32>(Namespaces.size());
		Writer << NamespaceCount;
		for (const FLocResNamespaceRecord& Namespace : Namespaces)
		{
			WriteKey(Writer, Namespace.Namespace, std::nullopt);
			int32 KeyCount = static_cast<int32>(Namespace.Keys.size());
			Writer << KeyCount;
			for (const FLocResKeyRecord& Key : Namespace.Keys)
			{
				WriteKey(Writer, Key.Key, Key.StoredHash);
				uint32 SourceHash = Key.SourceHash;
				Writer << SourceHash;
				if (Version == 0)
				{
					FString Inline = FStringOf(Key.Inline);
					SerializeString(Writer, Inline);
				}
				else
				{
					int32 Index = Key.StringIndex;
					Writer << Index;
				}
			}
		}
		if (Version >= 1)
		{
			Offset = Writer.Tell();
			int32 Count = static_cast<int32>(Strings.size());
			Writer << Count;
			for (const FLocResStringRecord& Item : Strings)
			{
				FString String = FStringOf(Item.String);
				SerializeString(Writer, String);
				if (Version >= 2)
				{
					int32 RefCount = Item.RefCount;
					Writer << RefCount;
				}
			}
			Writer.Seek(OffsetAt);
			Writer << Offset;
		}
		return Out;
	}

private:
	void WriteKey(FArchive& Writer, const std::string& Key, std::optional<uint32> StoredHash) const
	{
		FString String = FStringOf(Key);
		if (Version >= 2)
		{
			uint32 Hash = StoredHash.value_or(FTextKeyState::HashKeyString(*String, String.Len()));
			Writer << Hash;
		}
		SerializeString(Writer, String);
	}
};

struct FLocMetaFile
{
	int32 Version = 1;
	std::string NativeCulture;
	std::string NativeLocRes;
	std::vector<std::string> CompiledCultures;

	TArray<uint8> Bytes() const
	{
		TArray<uint8> Out;
		FMemoryWriter Writer(Out);
		for (uint32 Word : {0xA14CEE4Fu, 0x83554868u, 0xBD464C6Cu, 0x7C50DA70u})
		{
			Writer << Word;
		}
		uint8 VersionByte = static_cast<uint8>(Version);
		Writer << VersionByte;
		FString Native = FStringOf(NativeCulture);
		FString LocRes = FStringOf(NativeLocRes);
		SerializeString(Writer, Native);
		SerializeString(Writer, LocRes);
		if (Version >= 1)
		{
			int32 Count = static_cast<int32>(CompiledCultures.size());
			Writer << Count;
			for (const std::string& Culture : CompiledCultures)
			{
				FString Name = FStringOf(Culture);
				SerializeString(Writer, Name);
			}
		}
		return Out;
	}
};
