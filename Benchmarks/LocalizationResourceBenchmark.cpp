// Loading a version 3 LocRes file of 50,000 entries (100 namespaces of 500 keys, each key with a
// string of its own) into a resource table, against reading the same file with fread, as a ratio:
// the subject reads the file the same way and then parses it, so the ratio is what parsing and
// building the table cost on top of the read.
#include "BenchRatioReporter.h"
#include "Internationalization/TextLocalizationResource.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
void WriteString(FArchive& Writer, const std::string& Ascii)
{
	// Each char becomes one TCHAR, which is right only for ASCII text, and that is all the callers
	// pass.
	FString String;
	for (char Unit : Ascii)
	{
		String += static_cast<TCHAR>(Unit);
	}
	SerializeString(Writer, String);
}

void WriteKey(FArchive& Writer, const std::string& Ascii)
{
	FString String;
	for (char Unit : Ascii)
	{
		String += static_cast<TCHAR>(Unit);
	}
	// The hash goes out before the string and covers the string's Len() characters, without a
	// terminator.
	uint32 Hash = FTextKeyState::HashKeyString(*String, String.Len());
	Writer << Hash;
	SerializeString(Writer, String);
}

// The file's path, written once per process.
const std::string& LocResFile()
{
	// The lambda runs on the first call only; later calls return the same path without writing the
	// file again.
	static const std::string Path = [] {
		constexpr int32 Namespaces = 100;
		constexpr int32 KeysPerNamespace = 500;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		for (uint32 Word : {0x7574140Eu, 0xFC034A67u, 0x9D90154Au, 0x1B7F37C3u})
		{
			Writer << Word;
		}
		uint8 Version = 3;
		Writer << Version;
		// This is a placeholder, as the string table's position is known only once all the keys
		// are written.
		int64 Offset = 0;
		Writer << Offset;
		uint32 Entries = Namespaces * KeysPerNamespace;
		Writer << Entries;
		int32 NamespaceCount = Namespaces;
		Writer << NamespaceCount;
		for (int32 Namespace = 0; Namespace < Namespaces; ++Namespace)
		{
			WriteKey(Writer, "Namespace" + std::to_string(Namespace));
			int32 Keys = KeysPerNamespace;
			Writer << Keys;
			for (int32 Key = 0; Key < KeysPerNamespace; ++Key)
			{
				WriteKey(Writer, "Key_" + std::to_string(Key) + "_Label");
				uint32 SourceHash = static_cast<uint32>(Key);
				Writer << SourceHash;
				// The index is the key's position in the string table, so every key gets its own
				// string: namespace 2, key 3 points at string 2 * 500 + 3 = 1003.
				int32 Index = Namespace * KeysPerNamespace + Key;
				Writer << Index;
			}
		}
		// The string table starts here, right after the last key.
		Offset = Writer.Tell();
		int32 Count = static_cast<int32>(Entries);
		Writer << Count;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			WriteString(Writer, "Translated text number " + std::to_string(Index) + " of the menu");
			// One key uses each string, hence a count of 1.
			int32 RefCount = 1;
			Writer << RefCount;
		}
		// The placeholder sits at byte 17, after four 4-byte words (16 bytes) and the version
		// byte. A field added before it must move this number too.
		Writer.Seek(17);
		Writer << Offset;
		// The process id keeps two runs at the same time from sharing a file.
		const std::string File = "/tmp/qnv-locres-bench-" + std::to_string(getpid()) + ".locres";
		FILE* Out = std::fopen(File.c_str(), "wb");
		std::fwrite(Bytes.GetData(), 1, static_cast<size_t>(Bytes.Num()), Out);
		std::fclose(Out);
		return File;
	}();
	return Path;
}

TArray<uint8> ReadFile(const std::string& Path)
{
	TArray<uint8> Bytes;
	FILE* In = std::fopen(Path.c_str(), "rb");
	std::fseek(In, 0, SEEK_END);
	const long Size = std::ftell(In);
	std::fseek(In, 0, SEEK_SET);
	// The array needs its full size before fread fills it; the zeroing is part of both benchmarks'
	// time.
	Bytes.SetNumZeroed(static_cast<int32>(Size));
	const size_t Read = std::fread(Bytes.GetData(), 1, static_cast<size_t>(Size), In);
	std::fclose(In);
	// A short read leaves only the bytes that arrived.
	Bytes.SetNum(static_cast<int32>(Read));
	return Bytes;
}

void BM_LocRes_Load50000(benchmark::State& State)
{
	// Fetched before the loop, so building the file is not timed.
	const std::string& Path = LocResFile();
	const FString Name(u"Bench.locres");
	for (auto _ : State)
	{
		const TArray<uint8> Bytes = ReadFile(Path);
		FMemoryReader Reader(Bytes);
		// A new table each time, so every load fills an empty one.
		FTextLocalizationResource Resource;
		LoadLocResFromArchive(Reader, Name, Resource, 0);
		benchmark::DoNotOptimize(Resource.Num());
	}
}
BENCHMARK(BM_LocRes_Load50000);

void BM_Anchor_FreadLocRes(benchmark::State& State)
{
	const std::string& Path = LocResFile();
	for (auto _ : State)
	{
		const TArray<uint8> Bytes = ReadFile(Path);
		benchmark::DoNotOptimize(Bytes.GetData());
	}
}
BENCHMARK(BM_Anchor_FreadLocRes);
} // namespace

int main(int argc, char** argv)
{
	const int Result = RunBenchmarksWithRatios(argc, argv, {{"BM_LocRes_Load50000", "BM_Anchor_FreadLocRes", ""}});
	// This must follow the run, as both benchmarks read the file. If a filter left both out, the
	// call writes the file and it is removed at once.
	std::remove(LocResFile().c_str());
	return Result;
}
