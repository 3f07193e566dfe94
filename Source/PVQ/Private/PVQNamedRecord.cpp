/*
 * Builds the cached PVQ user record from either of two sources: a backend answer that is already
 * parsed, or the raw JSON of a pushed update. Both end in the same permission insertion, which
 * keeps the key list and the state map in step. The pushed path checks everything before it writes
 * its result, while the backend path copies fields without checks of its own.
 */
#include "PVQ/PVQNamedRecord.h"

#include "Json/JsonVariant.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <utility>

namespace Zelk::Farlink
{
using namespace PVQ::Schema;

namespace
{
constexpr int32 PendingStatus = 2;

void PutAll(FPVQNamedRecord& Record, const TArray<FPermissionModel>& Permissions)
{
	for (const FPermissionModel& Permission : Permissions)
	{
		Record.PutPermission(Permission.Key, static_cast<int32>(Permission.Status));
	}
}

const FJsonVariant* Member(const FJsonObject& Object, const TCHAR* Name)
{
	return Object.Find(FJsonName(Name));
}
} // namespace

// Keys and Permissions must change together: each key stands once in both, so index access and
// lookup by key agree.
void FPVQNamedRecord::PutPermission(const FString& Key, int32 Status)
{
	// Only the upper end is limited: 5 is stored as 2, while 0, 1 and even a negative value stay
	// as they are.
	const int32 Stored = Status > PendingStatus ? PendingStatus : Status;
	// With "a" pending and then "a" granted, the list keeps one "a" at its first position and the
	// map ends at 0: the last state wins.
	if (int32* Known = Permissions.Find(Key))
	{
		*Known = Stored;
		return;
	}
	Keys.Add(Key);
	Permissions.Put(FString(Key), Stored);
}

FPVQNamedRecord MakePVQNamedRecord(const FUserInfoResponse& User)
{
	FPVQNamedRecord Record;
	Record.ProductUserId = ProductUserIdFromString(User.QnvUserId);
	Record.PVQUserId = User.PvqUserId;
	Record.DateOfBirth = User.DateOfBirth;
	Record.bIsMinor = User.IsMinor;
	PutAll(Record, User.Permissions);
	return Record;
}

bool ReadPermissionUpdatePayload(TArrayView<const uint8> Payload, QNV_ProductUserId Recipient, FPVQNamedRecord& Out)
{
	FJsonVariant Root;
	// Emptiness is tested first, so the parser is never handed a payload without bytes.
	if (Payload.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Root))
	{
		return false;
	}
	// The variant's alternatives are picked by number: 4 is the object here, 3 text and 2 boolean
	// below. The object is held by pointer, so both the alternative and the pointer in it are
	// tested.
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	if (!Object || !*Object)
	{
		return false;
	}
	const FJsonVariant* PVQUserId = Member(**Object, u"pvqUserId");
	const FJsonVariant* DateOfBirth = Member(**Object, u"dateOfBirth");
	const FJsonVariant* IsMinor = Member(**Object, u"isMinor");
	const FJsonVariant* Permissions = Member(**Object, u"permissions");
	if (!PVQUserId || !DateOfBirth || !IsMinor || !Permissions)
	{
		return false;
	}
	const FString* Id = PVQUserId->GetIf<3>();
	const FString* Born = DateOfBirth->GetIf<3>();
	const bool* Minor = IsMinor->GetIf<2>();
	int64 Ticks = 0;
	TArray<FPermissionModel> States;
	// The order matters: the null tests come before Born is dereferenced. A member of the wrong
	// type, such as a null id, gives a null pointer and is refused here.
	if (!Id || !Born || !Minor || !FCalendarTime::ParseIso8601(**Born, Ticks) || !ReadPermissionStates(*Permissions, States))
	{
		return false;
	}
	FPVQNamedRecord Record;
	// The product user comes from the caller; nothing in the payload can choose it.
	Record.ProductUserId = Recipient;
	Record.PVQUserId = *Id;
	Record.DateOfBirth = Ticks;
	Record.bIsMinor = *Minor;
	PutAll(Record, States);
	// Out is assigned only after every check has passed, so a caller's earlier record survives a
	// refusal.
	Out = std::move(Record);
	return true;
}
} // namespace Zelk::Farlink
