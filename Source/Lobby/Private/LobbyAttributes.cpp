#include "Lobby/LobbyAttributes.h"

#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"

namespace Zelk::Farlink
{
namespace
{
constexpr int32 MaxAttributeKeyLength = 64;
} // namespace

void FAttributeMap::Put(const FString& Key, const FAttributeEntry& Entry)
{
	if (FAttributeEntry* Present = Entries.Find(Key))
	{
		*Present = Entry;
		return;
	}
	Entries.Put(Key, FAttributeEntry(Entry));
	Order.Add(Key);
}

void FAttributeMap::Remove(const FString& Key)
{
	if (Entries.Remove(Key))
	{
		Order.RemoveSingle(Key);
	}
}

QNV_EResult ValidateAttributeKey(const FString& Key)
{
	if (Key.IsEmpty())
	{
		return QNV_InvalidParameters;
	}
	return Key.Len() > MaxAttributeKeyLength ? QNV_LimitExceeded : QNV_Success;
}

bool AttributeKeyWithTypeSuffix(const FString& Key, const FAttributeValue& Value, FString& Out)
{
	static const TCHAR Letters[] = {u'b', u'l', u'd', u's'};
	const int64 Index = Value.ActiveIndex();
	if (Index < 0 || Index > 3)
	{
		return false;
	}
	FString Name = Key;
	for (int32 Position = 0; Position < Name.Len(); ++Position)
	{
		const TCHAR Unit = Name[Position];
		if (Unit >= u'a' && Unit <= u'z')
		{
			Name[Position] = static_cast<TCHAR>(Unit - (u'a' - u'A'));
		}
	}
	Name += u'_';
	Name += Letters[Index];
	Out = std::move(Name);
	return true;
}

void WriteAttributesJson(FJsonWriter& Writer, const TMaybe<FString>& Name, const FAttributeMap& Map)
{
	if (Name.HasValue())
	{
		Writer.WriteKey(Name.Get());
	}
	Writer.BeginObject();
	for (const FString& Key : Map.GetOrder())
	{
		const FAttributeEntry* Entry = Map.Find(Key);
		FString Member;
		if (!Entry || Entry->Exposure != 0 || !AttributeKeyWithTypeSuffix(Key, Entry->Value, Member))
		{
			continue;
		}
		const TMaybe<FString> MemberKey(Member);
		switch (static_cast<EAttributeValueType>(Entry->Value.ActiveIndex()))
		{
		case EAttributeValueType::Boolean:
			Writer.WriteBoolField(MemberKey, *Entry->Value.GetIf<0>());
			break;
		case EAttributeValueType::Int64:
			Writer.WriteInt64Field(MemberKey, *Entry->Value.GetIf<1>());
			break;
		case EAttributeValueType::Double:
			Writer.WriteKey(Member);
			Writer.WriteDouble(*Entry->Value.GetIf<2>());
			break;
		case EAttributeValueType::String:
			Writer.WriteStringField(MemberKey, *Entry->Value.GetIf<3>());
			break;
		}
	}
	Writer.EndObject();
}

void ReadAttributesJson(const FJsonVariant& Object, FAttributeMap& Map)
{
	TStrongPtr<FJsonObject> Members;
	if (!FJsonVariant::TryGetAlternative4(Object, Members))
	{
		return;
	}
	FJsonVariant::VisitFields(*Members, TCallable<bool(const FString&, const FJsonVariant&)>([&Map](const FString& Name, const FJsonVariant& Value) {
		const int32 Length = Name.Len();
		if (Length <= 2 || Name[Length - 2] != u'_')
		{
			// The name is the service's text: bounded and without line breaks in the log.
			QNV_LOG(LogQNVLobby, Warning, u"Malformed lobby attribute key: %s, ignoring.", *CapTextForLog(Name, 128));
			return true;
		}
		const FString Key(*Name, Length - 2);
		FAttributeEntry Entry;
		switch (Name[Length - 1])
		{
		case u's':
		{
			FString Text;
			if (!JsonReadString(Value, Text))
			{
				return true;
			}
			Entry.Value = FAttributeValue(std::move(Text));
			break;
		}
		case u'd':
		{
			double Number = 0.0;
			if (!JsonReadDouble(Value, Number))
			{
				return true;
			}
			Entry.Value = FAttributeValue(Number);
			break;
		}
		case u'l':
		{
			int64 Number = 0;
			if (!JsonReadInt64(Value, Number))
			{
				return true;
			}
			Entry.Value = FAttributeValue(Number);
			break;
		}
		case u'b':
		{
			bool bFlag = false;
			if (!JsonReadBool(Value, bFlag))
			{
				return true;
			}
			Entry.Value = FAttributeValue(bFlag);
			break;
		}
		default:
			return true;
		}
		Map.Put(Key, Entry);
		return true;
	}));
}

bool ReadAttributesJsonField(const FJsonVariant& Value, FAttributeMap& Map)
{
	if (Value.GetKind() != EJsonVariantKind::Object)
	{
		return false;
	}
	ReadAttributesJson(Value, Map);
	return true;
}
FJsonVariant AttributesToJsonValue(const FAttributeMap& Map)
{
	FJsonWriter Writer;
	WriteAttributesJson(Writer, TMaybe<FString>(), Map);
	FString Text;
	Writer.TakeOutput(Text);
	FJsonVariant Value;
	ParseJsonText(Text, Value);
	return Value;
}
} // namespace Zelk::Farlink
