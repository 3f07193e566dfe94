/*
 * Collects an application's edits to a presence and later applies them to a record in one step.
 * The setters check their options and store the edit; ApplyTo merges what was stored, and a record
 * is untouched until then. Every writer takes a key out of one of DataToSet and DeletedKeys before
 * putting it in the other, so a key is never in both and the last edit wins. Applications reach a
 * modification through a heap-allocated holder that keeps it alive.
 */
#include "Presence/PresenceModification.h"

#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
QNV_EResult IncompatibleVersion(const TCHAR* Name, int32 Version)
{
	LogIncompatibleApiVersion(LogQNVPresence, Name, Version);
	return QNV_IncompatibleVersion;
}

// "QNV_" opens only the two reserved records an application may set.
bool IsDisallowedReservedKey(const FString& Key)
{
	return Key.StartsWith(u"QNV_") && !(Key == PresenceKeys::JoinInfo) && !(Key == PresenceKeys::PlatformPresence);
}
} // namespace

QNV_EResult FPresenceModification::SetStatus(const QNV_PresenceModification_SetStatusOptions& Options)
{
	if (Options.ApiVersion != QNV_PRESENCEMODIFICATION_SETSTATUS_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_SetStatus", Options.ApiVersion);
	}
	const int32 Value = static_cast<int32>(Options.Status);
	// Checked as an integer before the cast, since the public value is taken over unchanged: both
	// enums must keep the same numbers, 0 to 4.
	if (Value < 0 || Value > 4)
	{
		return QNV_Presence_StatusInvalid;
	}
	Status = static_cast<EPresenceStatus>(Value);
	return QNV_Success;
}

QNV_EResult FPresenceModification::SetRawRichText(const QNV_PresenceModification_SetRawRichTextOptions& Options)
{
	if (Options.ApiVersion != QNV_PRESENCEMODIFICATION_SETRAWRICHTEXT_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_SetRawRichText", Options.ApiVersion);
	}
	if (!Options.RichText)
	{
		return QNV_Presence_RichTextInvalid;
	}
	FString Text = Utf8ToFString(Options.RichText);
	// The length is counted after conversion, in FString units rather than UTF-8 bytes: "é" is two
	// bytes but one unit. An empty text is accepted and counts as a change that clears the rich
	// text.
	if (Text.Len() > PresenceMaxRichTextLength)
	{
		return QNV_Presence_RichTextLengthInvalid;
	}
	RichText = std::move(Text);
	return QNV_Success;
}

// All or nothing: the records are checked into Pending first, so if the third of three has too
// long a key, the first two are not stored either.
QNV_EResult FPresenceModification::SetData(const QNV_PresenceModification_SetDataOptions& Options)
{
	if (Options.ApiVersion != QNV_PRESENCEMODIFICATION_SETDATA_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_SetData", Options.ApiVersion);
	}
	if (Options.RecordsCount <= 0)
	{
		return QNV_Presence_DataLengthInvalid;
	}
	if (!Options.Records)
	{
		return QNV_Presence_DataInvalid;
	}
	// The first record sets the version for the batch. If it is unsupported the answer is
	// QNV_IncompatibleVersion; a later record that differs from it gives QNV_VersionMismatch.
	// Reading it relies on the count and pointer checks above.
	const int32 FirstVersion = Options.Records[0].ApiVersion;
	if (FirstVersion != QNV_PRESENCE_DATARECORD_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_Presence_DataRecord", FirstVersion);
	}
	THashMap<FString, FString> Pending;
	for (int32 Index = 0; Index < Options.RecordsCount; ++Index)
	{
		const QNV_Presence_DataRecord& Record = Options.Records[Index];
		if (Record.ApiVersion != FirstVersion)
		{
			QNV_LOG(LogQNVPresence, Error, u"Incompatible QNV_Presence_DataRecord version specified (%d), expected range (1 to %d)",
				Record.ApiVersion, QNV_PRESENCE_DATARECORD_API_LATEST);
			return QNV_VersionMismatch;
		}
		if (!Record.Key)
		{
			return QNV_Presence_DataKeyInvalid;
		}
		if (!Record.Value)
		{
			return QNV_Presence_DataValueInvalid;
		}
		FString Key = Utf8ToFString(Record.Key);
		if (Key.IsEmpty() || Key.Len() > PresenceMaxKeyLength)
		{
			return QNV_Presence_DataKeyLengthInvalid;
		}
		if (IsDisallowedReservedKey(Key))
		{
			QNV_LOG(LogQNVPresence, Error, u"Invalid QNV_Presence_DataRecord Key found, use of the 'QNV_' prefix is disallowed for key '%s'",
				*Key);
			return QNV_Presence_DataKeyInvalid;
		}
		FString Value = Utf8ToFString(Record.Value);
		// Unlike a key, a value may be empty.
		if (Value.Len() > PresenceMaxValueLength)
		{
			return QNV_Presence_DataValueLengthInvalid;
		}
		Pending.Put(std::move(Key), std::move(Value));
	}
	for (const auto& Pair : Pending)
	{
		// Setting a key cancels an earlier delete of it.
		DeletedKeys.Remove(Pair.Key);
		DataToSet.Put(Pair.Key, FString(Pair.Value));
	}
	return QNV_Success;
}

// Works in two passes like SetData, so a bad record leaves the modification as it was. Keys named
// twice collapse in the set.
QNV_EResult FPresenceModification::DeleteData(const QNV_PresenceModification_DeleteDataOptions& Options)
{
	if (Options.ApiVersion != QNV_PRESENCEMODIFICATION_DELETEDATA_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_DeleteData", Options.ApiVersion);
	}
	if (Options.RecordsCount <= 0)
	{
		return QNV_Presence_DataLengthInvalid;
	}
	if (!Options.Records)
	{
		return QNV_Presence_DataInvalid;
	}
	const int32 FirstVersion = Options.Records[0].ApiVersion;
	if (FirstVersion != QNV_PRESENCEMODIFICATION_DATARECORDID_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_DataRecordId", FirstVersion);
	}
	THashSet<FString> Pending;
	for (int32 Index = 0; Index < Options.RecordsCount; ++Index)
	{
		const QNV_PresenceModification_DataRecordId& Record = Options.Records[Index];
		if (Record.ApiVersion != FirstVersion)
		{
			return QNV_VersionMismatch;
		}
		if (!Record.Key)
		{
			return QNV_Presence_DataKeyInvalid;
		}
		FString Key = Utf8ToFString(Record.Key);
		if (Key.Len() > PresenceMaxKeyLength)
		{
			return QNV_Presence_DataKeyLengthInvalid;
		}
		Pending.AddMoved(std::move(Key));
	}
	for (const FString& Key : Pending)
	{
		// Dropping the pending value is not enough: the record edited later may hold the key
		// already, so the delete is remembered as well.
		DataToSet.Remove(Key);
		DeletedKeys.Add(Key);
	}
	return QNV_Success;
}

QNV_EResult FPresenceModification::SetJoinInfo(const QNV_PresenceModification_SetJoinInfoOptions& Options)
{
	if (Options.ApiVersion != QNV_PRESENCEMODIFICATION_SETJOININFO_API_LATEST)
	{
		return IncompatibleVersion(u"QNV_PresenceModification_SetJoinInfo", Options.ApiVersion);
	}
	if (!Options.JoinInfo)
	{
		return DeleteDataEntry(FString(PresenceKeys::JoinInfo));
	}
	// This limit counts UTF-8 bytes before conversion, unlike the other lengths here. A text of
	// exactly the maximum passes.
	const size_t Bytes = std::strlen(Options.JoinInfo);
	if (Bytes == 0)
	{
		QNV_LOG(LogQNVPresence, Error, u"Invalid parameter QNV_PresenceModification_SetJoinInfoOptions.JoinInfo reason: cannot be empty");
		return QNV_InvalidParameters;
	}
	if (Bytes > QNV_PRESENCEMODIFICATION_JOININFO_MAX_LENGTH)
	{
		QNV_LOG(LogQNVPresence, Error,
			u"Invalid parameter QNV_PresenceModification_SetJoinInfoOptions.JoinInfo reason: must be less than (%d) characters",
			QNV_PRESENCEMODIFICATION_JOININFO_MAX_LENGTH);
		return QNV_LimitExceeded;
	}
	return SetDataEntry(FString(PresenceKeys::JoinInfo), Utf8ToFString(Options.JoinInfo));
}

// Takes one entry without the length and reserved key checks of SetData, so callers must have made
// their own, as SetJoinInfo does.
QNV_EResult FPresenceModification::SetDataEntry(const FString& Key, const FString& Value)
{
	if (Key.IsEmpty())
	{
		return QNV_InvalidParameters;
	}
	DeletedKeys.Remove(Key);
	DataToSet.Put(Key, FString(Value));
	return QNV_Success;
}

QNV_EResult FPresenceModification::DeleteDataEntry(const FString& Key)
{
	if (Key.IsEmpty())
	{
		return QNV_InvalidParameters;
	}
	DataToSet.Remove(Key);
	DeletedKeys.Add(Key);
	return QNV_Success;
}

// Tests whether a value was given, not what it is: an empty rich text or the Offline status is a
// change too.
bool FPresenceModification::HasChanges() const
{
	return DataToSet.Num() != 0 || DeletedKeys.Num() != 0 || Status.HasValue() || RichText.HasValue();
}

// A failure leaves the record as it was, because status and rich text are written only after the
// record limit has been met. The modification itself is not used up.
QNV_EResult FPresenceModification::ApplyTo(FPresenceRecord& Record) const
{
	if (!HasChanges())
	{
		return QNV_Success;
	}
	// More new keys than the limit can never fit, whatever is deleted, so this is refused before
	// the map is copied.
	if (DataToSet.Num() > PresenceMaxRecords)
	{
		return QNV_Presence_DataLengthInvalid;
	}
	// Deletes alone can only shrink the map, so they are made in place without a limit check.
	if (DataToSet.Num() == 0)
	{
		for (const FString& Key : DeletedKeys)
		{
			Record.Records.Remove(Key);
		}
	}
	else
	{
		// Merged in a copy so that an overflow leaves the record intact. Deletes come first to
		// make room: a full record that loses one key and gains another ends at the limit and
		// passes.
		THashMap<FString, FString> Merged = Record.Records;
		for (const FString& Key : DeletedKeys)
		{
			Merged.Remove(Key);
		}
		for (const auto& Pair : DataToSet)
		{
			Merged.Put(Pair.Key, FString(Pair.Value));
		}
		if (Merged.Num() > PresenceMaxRecords)
		{
			return QNV_Presence_DataLengthInvalid;
		}
		Record.Records = std::move(Merged);
	}
	if (Status.HasValue())
	{
		Record.Status = Status.Get();
	}
	if (RichText.HasValue())
	{
		Record.RichText = RichText.Get();
	}
	return QNV_Success;
}

// The caller owns the holder and gives it back through QNV_PresenceModification_Release, whose
// delete matches this new.
QNV_HPresenceModification MakePresenceModificationHandle(TStrongPtr<FPresenceModification> Modification)
{
	FPresenceModificationHandle* Handle = new FPresenceModificationHandle{std::move(Modification)};
	return reinterpret_cast<QNV_HPresenceModification>(Handle);
}

// The pointer is borrowed: it is good only as long as something, such as the unreleased handle,
// holds the modification.
FPresenceModification* PresenceModificationOf(QNV_HPresenceModification Handle)
{
	return Handle ? reinterpret_cast<FPresenceModificationHandle*>(Handle)->Modification.Get() : nullptr;
}
} // namespace Zelk::Farlink
