// FPresenceModification: the changes an application wants to make to its own presence (a status,
// a rich text, data records to set and to delete, the join information), collected through the
// QNV_PresenceModification_ functions and merged into the presence to publish by
// QNV_Presence_SetPresence. Applying does not empty it. A key is never both set and deleted.
// Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Presence/PresenceTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_presence.h"

namespace Zelk::Farlink
{
class FPresenceModification
{
public:
	virtual ~FPresenceModification() = default;

	// The options' own checks, then the change; a failing call changes nothing.
	virtual QNV_EResult SetStatus(const QNV_PresenceModification_SetStatusOptions& Options);
	virtual QNV_EResult SetRawRichText(const QNV_PresenceModification_SetRawRichTextOptions& Options);
	virtual QNV_EResult SetData(const QNV_PresenceModification_SetDataOptions& Options);
	virtual QNV_EResult DeleteData(const QNV_PresenceModification_DeleteDataOptions& Options);
	virtual QNV_EResult SetJoinInfo(const QNV_PresenceModification_SetJoinInfoOptions& Options);
	// Merges the changes into Record; QNV_Presence_DataLengthInvalid (Record untouched) when the
	// result would hold more than 32 data records.
	virtual QNV_EResult ApplyTo(FPresenceRecord& Record) const;
	virtual bool HasChanges() const;
	// QNV_InvalidParameters for an empty key.
	virtual QNV_EResult SetDataEntry(const FString& Key, const FString& Value);
	virtual QNV_EResult DeleteDataEntry(const FString& Key);

	const TMaybe<EPresenceStatus>& GetStatus() const { return Status; }
	const TMaybe<FString>& GetRichText() const { return RichText; }
	const THashSet<FString>& GetDeletedKeys() const { return DeletedKeys; }
	const THashMap<FString, FString>& GetDataToSet() const { return DataToSet; }

private:
	TMaybe<EPresenceStatus> Status;
	TMaybe<FString> RichText;
	THashSet<FString> DeletedKeys;
	THashMap<FString, FString> DataToSet;
};

// What a QNV_HPresenceModification points to: one strong reference to the modification.
struct FPresenceModificationHandle
{
	TStrongPtr<FPresenceModification> Modification;
};

// A new handle holding Modification (heap record of the library's allocator).
QNV_HPresenceModification MakePresenceModificationHandle(TStrongPtr<FPresenceModification> Modification);
// The modification a handle holds; null for a null handle or one that holds none.
FPresenceModification* PresenceModificationOf(QNV_HPresenceModification Handle);
} // namespace Zelk::Farlink
