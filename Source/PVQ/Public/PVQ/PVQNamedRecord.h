// FPVQNamedRecord: one PVQ user as the backend or a pushed "pvq_permissionupdate" describes it, the
// record the PVQ client caches per local product user. Its permissions keep the order they came in
// (what index access reads) and are found by key ignoring ASCII case. Plain data; any thread.
#pragma once

#include "Backend/PVQOperations.h"
#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
struct FPVQNamedRecord
{
	QNV_ProductUserId ProductUserId = nullptr;
	FString PVQUserId;
	// UTC ticks of 100 ns.
	int64 DateOfBirth = 0;
	// Key to state (0 granted, 1 rejected, 2 pending), keys compared ignoring ASCII case.
	THashMap<FString, int32> Permissions;
	// The keys in the order they first came.
	TArray<FString> Keys;
	bool bIsMinor = false;

	// A key already present only takes the new state; a new one is appended. A state above 2 is
	// kept as 2.
	void PutPermission(const FString& Key, int32 Status);
	const int32* FindStatus(const FString& Key) const { return Permissions.Find(Key); }
};

// The record of a CreateUser or GetPermissions answer: its product user from "qnvUserId".
FPVQNamedRecord MakePVQNamedRecord(const PVQ::Schema::FUserInfoResponse& User);

// The payload of a pushed "pvq_permissionupdate" for Recipient, its UTF-8 bytes: a JSON object whose members
// "pvqUserId" (text), "dateOfBirth" (ISO 8601 text), "isMinor" (boolean) and "permissions" (an
// object of key to "GRANTED" | "REJECTED" | "PENDING", compared ignoring ASCII case) are all
// required. False, with Out untouched, for anything else.
bool ReadPermissionUpdatePayload(TArrayView<const uint8> Payload, QNV_ProductUserId Recipient, FPVQNamedRecord& Out);
} // namespace Zelk::Farlink
