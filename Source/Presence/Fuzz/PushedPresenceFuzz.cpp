// Reads arbitrary bytes as a pushed presence update. A payload read as whole has an
// account id and a record within a local presence's limits, and the record's join parts written
// as the update request writes them read back the same.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "PushedPresenceReader.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();

	const FPushedPresenceContext Context{FString(u"product-1"), FString(u"deployment-1"), FString(u"Product One")};
	FString AccountId;
	FPresenceRecord Record;
	if (ReadPushedPresence(Context, FuzzInputBytes(Data, Size), AccountId, Record))
	{
		Require(Record.RichText.Len() <= PresenceMaxRichTextLength);
		Require(Record.Records.Num() <= PresenceMaxRecords);
		Require(static_cast<int32>(Record.Status) >= 0 && static_cast<int32>(Record.Status) <= 4);
		for (const FPresenceJoinData* Join : {&Record.Session, &Record.Lobby})
		{
			FPresenceJoinData Again;
			Require(ReadPresenceJoinDataText(WritePresenceJoinDataText(*Join), Again));
			Require(PresenceJoinDataEqual(*Join, Again));
		}
	}
	return 0;
}
