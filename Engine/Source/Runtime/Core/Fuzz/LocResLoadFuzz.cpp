// Reads arbitrary bytes as a LocRes file and as a LocMeta file. Properties:
//   - no input crashes, reads outside the bytes or makes the loader reserve entries the bytes
//     cannot hold (a stored entry count of 0xFFFFFFFF in a short file);
//   - a LocRes load merges at most as many entries as the bytes could describe (an entry takes at
//     least 12 bytes), and a second load of the same bytes at a higher priority changes nothing;
//   - a LocMeta load that succeeds names no more compiled cultures than the bytes hold.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Internationalization/TextLocalizationResource.h"
#include "Serialization/MemoryReader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
	TArray<uint8> Bytes;
	Bytes.SetNumZeroed(static_cast<int32>(Size));
	if (Size != 0)
	{
		std::memcpy(Bytes.GetData(), Data, Size);
	}
	const FString Path(u"Fuzz.locres");

	FTextLocalizationResource Resource;
	{
		FMemoryReader Reader(Bytes);
		LoadLocResFromArchive(Reader, Path, Resource, 1);
	}
	Require(static_cast<size_t>(Resource.Num()) <= Size / 12);
	const int32 Loaded = Resource.Num();
	{
		FMemoryReader Reader(Bytes);
		LoadLocResFromArchive(Reader, Path, Resource, 2);
	}
	Require(Resource.Num() == Loaded);

	FLocMetaInfo Info;
	if (LoadLocMetaFromBytes(Bytes, FString(u"Fuzz.locmeta"), Info))
	{
		Require(static_cast<size_t>(Info.CompiledCultures.Num()) * 4 <= Size);
	}
	return 0;
}
