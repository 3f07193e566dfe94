// A session's description as the application reads it: the four reads of FSessionDetails, the
// public records they copy out, and the QNV_SessionDetails_ functions in front of them.
#include "Sessions/SessionDetails.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformComponent.h"
#include "SessionsCopiedRecords.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
bool CheckDetailsVersion(const TCHAR* Function, int32 Version)
{
	if (Version == 1)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVSessions, Function, Version, 1);
	return false;
}
} // namespace

TStrongPtr<FSessionDetails> MakeSessionDetailsFromModel(const FSessionModel& Model)
{
	TStrongPtr<FSessionDetails> Details = MakeStrong<FSessionDetails>();
	ApplySessionModel(Model, *Details);
	return Details;
}

QNV_SessionDetails_Info* CopySessionDetailsInfo(const FSessionDetails& Details)
{
	QNV_SessionDetails_Info* Info = AllocateZeroed<QNV_SessionDetails_Info>();
	QNV_SessionDetails_Settings* Settings = AllocateZeroed<QNV_SessionDetails_Settings>();
	if (!Info || !Settings)
	{
		FHeap::Free(Info);
		FHeap::Free(Settings);
		return nullptr;
	}
	const FSessionSettings& From = Details.Settings;
	Settings->ApiVersion = QNV_SESSIONDETAILS_SETTINGS_API_LATEST;
	Settings->BucketId = CopyText(From.BucketId);
	Settings->NumPublicConnections = From.NumPublicConnections;
	Settings->bAllowJoinInProgress = From.bAllowJoinInProgress ? QNV_TRUE : QNV_FALSE;
	Settings->PermissionLevel = static_cast<QNV_EOnlineSessionPermissionLevel>(From.PermissionLevel);
	Settings->bInvitesAllowed = From.bInvitesAllowed ? QNV_TRUE : QNV_FALSE;
	Settings->bSanctionsEnabled = From.bSanctionsEnabled ? QNV_TRUE : QNV_FALSE;
	Info->ApiVersion = QNV_SESSIONDETAILS_INFO_API_LATEST;
	Info->SessionId = CopyText(Details.SessionId);
	Info->HostAddress = CopyText(Details.HostAddr);
	Info->NumOpenPublicConnections = Details.NumOpenPublicConnections;
	Info->Settings = Settings;
	return Info;
}

QNV_EResult CopySessionAttribute(const FString& Key, const FAttributeEntry& Entry, QNV_SessionDetails_Attribute** Out)
{
	*Out = nullptr;
	const int64 Kind = Entry.Value.ActiveIndex();
	if (Kind < 0 || Kind > 3)
	{
		return QNV_UnexpectedError;
	}
	auto* Data = static_cast<QNV_Sessions_AttributeData*>(FHeap::Malloc(sizeof(QNV_Sessions_AttributeData)));
	Data->ApiVersion = QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST;
	Data->Key = CopyText(Key);
	Data->ValueType = static_cast<QNV_EAttributeType>(Kind);
	Data->Value.AsInt64 = 0;
	if (const bool* Flag = Entry.Value.GetIf<0>())
	{
		Data->Value.AsBool = *Flag ? QNV_TRUE : QNV_FALSE;
	}
	else if (const int64* Integer = Entry.Value.GetIf<1>())
	{
		Data->Value.AsInt64 = *Integer;
	}
	else if (const double* Number = Entry.Value.GetIf<2>())
	{
		Data->Value.AsDouble = *Number;
	}
	else if (const FString* Text = Entry.Value.GetIf<3>())
	{
		Data->Value.AsUtf8 = CopyText(*Text);
	}
	auto* Attribute = static_cast<QNV_SessionDetails_Attribute*>(FHeap::Malloc(sizeof(QNV_SessionDetails_Attribute)));
	Attribute->ApiVersion = QNV_SESSIONDETAILS_ATTRIBUTE_API_LATEST;
	Attribute->Data = Data;
	Attribute->AdvertisementType = static_cast<QNV_ESessionAttributeAdvertisementType>(Entry.Exposure);
	*Out = Attribute;
	return QNV_Success;
}

QNV_EResult SessionAttributeValueFromPublic(const QNV_Sessions_AttributeData& Data, FAttributeValue& Out)
{
	switch (static_cast<int32>(Data.ValueType))
	{
	case QNV_AttributeType_Boolean:
		Out = FAttributeValue(Data.Value.AsBool != 0);
		return QNV_Success;
	case QNV_AttributeType_Int64:
		Out = FAttributeValue(static_cast<int64>(Data.Value.AsInt64));
		return QNV_Success;
	case QNV_AttributeType_Double:
		Out = FAttributeValue(Data.Value.AsDouble);
		return QNV_Success;
	case QNV_AttributeType_String:
		Out = FAttributeValue(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Data.Value.AsUtf8)));
		return QNV_Success;
	default:
		return QNV_InvalidParameters;
	}
}

QNV_EResult FSessionDetails::CopyInfo(const QNV_SessionDetails_CopyInfoOptions& Options, QNV_SessionDetails_Info** Out) const
{
	if (!CheckDetailsVersion(u"QNV_SessionDetails_CopyInfo", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	*Out = CopySessionDetailsInfo(*this);
	return QNV_Success;
}

uint32 FSessionDetails::GetSessionAttributeCount(const QNV_SessionDetails_GetSessionAttributeCountOptions& Options) const
{
	if (!CheckDetailsVersion(u"QNV_SessionDetails_GetSessionAttributeCount", Options.ApiVersion))
	{
		return 0;
	}
	return static_cast<uint32>(Settings.Attributes.Num());
}

QNV_EResult FSessionDetails::CopySessionAttributeByIndex(
	const QNV_SessionDetails_CopySessionAttributeByIndexOptions& Options, QNV_SessionDetails_Attribute** Out) const
{
	if (!CheckDetailsVersion(u"QNV_SessionDetails_CopySessionAttributeByIndex", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	const int32 Index = static_cast<int32>(Options.AttrIndex);
	const TArray<FJsonName>& Keys = Settings.Attributes.GetOrder();
	if (Index < 0 || Index >= Keys.Num())
	{
		return QNV_NotFound;
	}
	const FAttributeEntry* Entry = Settings.Attributes.Find(Keys[Index]);
	return Entry ? CopySessionAttribute(Keys[Index].ToString(), *Entry, Out) : QNV_NotFound;
}

QNV_EResult FSessionDetails::CopySessionAttributeByKey(
	const QNV_SessionDetails_CopySessionAttributeByKeyOptions& Options, QNV_SessionDetails_Attribute** Out) const
{
	if (!CheckDetailsVersion(u"QNV_SessionDetails_CopySessionAttributeByKey", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (Options.AttrKey == nullptr)
	{
		return QNV_InvalidParameters;
	}
	const FString Key = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.AttrKey));
	const FAttributeEntry* Entry = Key.IsEmpty() ? nullptr : Settings.Attributes.Find(Key);
	return Entry ? CopySessionAttribute(Key, *Entry, Out) : QNV_NotFound;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

QNV_EResult QNV_SessionDetails_CopyInfo(QNV_HSessionDetails Handle, const QNV_SessionDetails_CopyInfoOptions* Options, QNV_SessionDetails_Info** OutSessionInfo)
{
	const TStrongPtr<FSessionDetails> Details = SessionDetailsOf(Handle);
	if (!Details || !Options || !OutSessionInfo)
	{
		return QNV_InvalidParameters;
	}
	return Details->CopyInfo(*Options, OutSessionInfo);
}

uint32_t QNV_SessionDetails_GetSessionAttributeCount(QNV_HSessionDetails Handle, const QNV_SessionDetails_GetSessionAttributeCountOptions* Options)
{
	const TStrongPtr<FSessionDetails> Details = SessionDetailsOf(Handle);
	return Details && Options ? Details->GetSessionAttributeCount(*Options) : 0;
}

QNV_EResult QNV_SessionDetails_CopySessionAttributeByIndex(QNV_HSessionDetails Handle,
	const QNV_SessionDetails_CopySessionAttributeByIndexOptions* Options, QNV_SessionDetails_Attribute** OutSessionAttribute)
{
	const TStrongPtr<FSessionDetails> Details = SessionDetailsOf(Handle);
	if (!Details || !Options || !OutSessionAttribute)
	{
		return QNV_InvalidParameters;
	}
	return Details->CopySessionAttributeByIndex(*Options, OutSessionAttribute);
}

QNV_EResult QNV_SessionDetails_CopySessionAttributeByKey(QNV_HSessionDetails Handle,
	const QNV_SessionDetails_CopySessionAttributeByKeyOptions* Options, QNV_SessionDetails_Attribute** OutSessionAttribute)
{
	const TStrongPtr<FSessionDetails> Details = SessionDetailsOf(Handle);
	if (!Details || !Options || !OutSessionAttribute)
	{
		return QNV_InvalidParameters;
	}
	return Details->CopySessionAttributeByKey(*Options, OutSessionAttribute);
}
