// Arbitrary bytes as the UTF-8 payload of a pushed "pvq_permissionupdate": a payload either reads
// whole or leaves the record untouched, and a record read holds each key once, in its key list and
// its map alike, with a state of 0 to 2.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "PVQ/PVQNamedRecord.h"

#include <cstdint>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	FPVQNamedRecord Record;
	Record.PVQUserId = FString(u"untouched");
	QNV_ProductUserId Recipient = reinterpret_cast<QNV_ProductUserId>(&Record);
	if (!ReadPermissionUpdatePayload(FuzzInputBytes(Data, Size), Recipient, Record))
	{
		Require(Record.PVQUserId == FString(u"untouched") && Record.Keys.IsEmpty() && Record.Permissions.Num() == 0);
		return 0;
	}
	Require(Record.ProductUserId == Recipient);
	Require(Record.Keys.Num() == Record.Permissions.Num());
	for (const FString& Key : Record.Keys)
	{
		const int32* Status = Record.FindStatus(Key);
		Require(Status && *Status >= 0 && *Status <= 2);
	}
	return 0;
}
