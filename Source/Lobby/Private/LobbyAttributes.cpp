#include "Lobby/LobbyAttributes.h"

#include "HAL/Heap.h"
#include "Json/JsonNameHashMemo.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 MaxAttributeKeyLength = 64;
} // namespace

void FAttributeMap::Put(FStringView Key, const FAttributeEntry& Entry)
{
	PutEntry(Key, Entry);
}

void FAttributeMap::Put(FString&& Key, FAttributeEntry&& Entry)
{
	PutEntry(std::move(Key), std::move(Entry));
}

void FAttributeMap::Put(FStringView Key, FAttributeEntry&& Entry)
{
	PutEntry(Key, std::move(Entry));
}

FAttributeMap::FAttributeMap(const FAttributeMap& Other)
	: Order(Other.Order)
{
	CopyEntriesFrom(Other);
}

FAttributeMap& FAttributeMap::operator=(const FAttributeMap& Other)
{
	if (this != &Other)
	{
		// The entries view the names, which may borrow from KeyTexts: released in that order. The
		// copied names hold texts of their own.
		Entries.Clear();
		Order = Other.Order;
		KeyTexts.Clear();
		CopyEntriesFrom(Other);
	}
	return *this;
}

FAttributeMap& FAttributeMap::operator=(FAttributeMap&& Other) noexcept
{
	if (this != &Other)
	{
		Entries = std::move(Other.Entries);
		Order = std::move(Other.Order);
		KeyTexts = std::move(Other.KeyTexts);
		Other.Entries.Clear();
		Other.Order.Clear();
		Other.KeyTexts.Clear();
	}
	return *this;
}

void FAttributeMap::CopyEntriesFrom(const FAttributeMap& Other)
{
	Entries.Reserve(Order.Num());
	for (const FJsonName& Key : Order)
	{
		const uint32 Hash = FKeyViewTraits::Hash(FStringView(Key));
		const int32 Slot = Other.Entries.FindSlotByHashAs(Hash, FStringView(Key));
		if (Slot != -1)
		{
			Entries.InsertWithHash(Hash, nullptr, ViewOf(Key), Other.Entries[Slot].Value);
		}
	}
}

// The key is hashed once for the lookup and the insertion, and stored once: a document's
// attributes are read through here, thousands per lobby.
template <typename KeyArgType, typename EntryArgType>
void FAttributeMap::PutEntry(KeyArgType&& Key, EntryArgType&& Entry)
{
	const FStringView KeyView(Key);
	const uint32 Hash = FKeyViewTraits::Hash(KeyView);
	const int32 Slot = Entries.FindSlotByHashAs(Hash, KeyView);
	if (Slot != -1)
	{
		Entries[Slot].Value = std::forward<EntryArgType>(Entry);
		return;
	}
	// A view's text is copied into a name of its own; a string's buffer becomes the name's.
	Order.Emplace(std::forward<KeyArgType>(Key));
	Entries.InsertWithHash(Hash, nullptr, ViewOf(Order.Last()), std::forward<EntryArgType>(Entry));
}

void FAttributeMap::Remove(FStringView Key)
{
	// The entry goes first: its key is a view of the name in Order.
	if (!Entries.Remove(FKeyView{Key.GetData(), Key.Len()}))
	{
		return;
	}
	for (int32 Index = 0; Index < Order.Num(); ++Index)
	{
		if (Order[Index] == Key)
		{
			Order.RemoveAt(Index);
			break;
		}
	}
	if (Order.Num() == 0)
	{
		KeyTexts.Clear();
	}
}

void FAttributeMap::Reserve(int32 Count)
{
	Order.Reserve(Count);
	Entries.Reserve(Count);
}

const FAttributeEntry* FAttributeMap::Find(FStringView Key) const
{
	const int32 Slot = Entries.FindSlotByHashAs(FKeyViewTraits::Hash(Key), Key);
	return Slot == -1 ? nullptr : &Entries[Slot].Value;
}

QNV_EResult ValidateAttributeKey(const FString& Key)
{
	if (Key.IsEmpty())
	{
		return QNV_InvalidParameters;
	}
	return Key.Len() > MaxAttributeKeyLength ? QNV_LimitExceeded : QNV_Success;
}

bool AttributeKeyWithTypeSuffix(FStringView Key, const FAttributeValue& Value, FString& Out)
{
	static const TCHAR Letters[] = {u'b', u'l', u'd', u's'};
	const int64 Index = Value.ActiveIndex();
	if (Index < 0 || Index > 3)
	{
		return false;
	}
	FString Name(Key.GetData(), Key.Len());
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
	for (const FJsonName& Key : Map.GetOrder())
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

namespace
{
// A member that reads as an attribute: the key (its name without "_" and the type letter), the
// value's alternative and the value, a text still in the member.
struct FAttributeMember
{
	FStringView Key;
	EAttributeValueType Type = EAttributeValueType::Boolean;
	// The key's hash in the map, taken while its name is at hand.
	uint32 Hash = 0;
	union
	{
		bool Bool;
		int64 Int;
		double Double;
		const FString* Text;
	};
};
// Places are made without their elements and left as they are: nothing runs on release.
static_assert(std::is_trivially_destructible_v<FAttributeMember>);

// The map's hashes of the keys read last (see TJsonNameHashMemo), by their units: the members of
// a lobby carry the same keys, so a document of many members hashes each key once. The map's hash
// is the member-name hash, so a key is remembered as a name would be. 64 sets (3 KiB) hold the
// keys of a record of a few dozen attributes.
using FKeyHashMemo = TJsonNameHashMemo<6>;
thread_local FKeyHashMemo GKeyHashes;

// The map's hash of Key, HashOf (Key) when not remembered. Key is a member name's text less its
// last two units: the name's text (zero terminated) can be read for at least four units from its
// start, so its first word can be read whole.
template <typename HashOfType>
[[gnu::always_inline]] inline uint32 RememberedKeyHash(FKeyHashMemo& Memo, FStringView Key, HashOfType&& HashOf)
{
	const int32 Length = Key.Len();
	if (Length > 8)
	{
		return HashOf(Key);
	}
	uint64_t Head;
	std::memcpy(&Head, Key.GetData(), sizeof(Head));
	uint64_t Tail = 0;
	if (Length < 4)
	{
		Head &= (uint64_t(1) << (16 * Length)) - 1;
	}
	else if (Length > 4)
	{
		std::memcpy(&Tail, Key.GetData() + Length - 4, sizeof(Tail));
	}
	return Memo.Find(Head, Tail, static_cast<uint32_t>(sizeof(TCHAR) * Length), [&HashOf, Key] { return HashOf(Key); });
}

// Out of the readers' loops, which then keep their registers.
[[gnu::noinline, gnu::cold]] void WarnOfMalformedKey(FStringView Name)
{
	// The name is the service's text: bounded and without line breaks in the log.
	QNV_LOG(LogQNVLobby, Warning, u"Malformed lobby attribute key: %s, ignoring.", *CapTextForLog(Name, 128));
}

// False for a member that is skipped: a malformed name (logged), an unknown type letter, or a
// value the letter's typed read refuses.
inline bool ReadAttributeMember(const FJsonObject::FPair& Member, FAttributeMember& Out)
{
	const FStringView Name = Member.Key;
	const int32 Length = Name.Len();
	if (Length <= 2 || Name[Length - 2] != u'_')
	{
		WarnOfMalformedKey(Name);
		return false;
	}
	Out.Key = FStringView(Name.GetData(), Length - 2);
	const FJsonVariant& Value = Member.Value;
	switch (Name[Length - 1])
	{
	case u's':
		// Only a String reads as text.
		Out.Type = EAttributeValueType::String;
		Out.Text = Value.GetIf<3>();
		return Out.Text != nullptr;
	case u'd':
		Out.Type = EAttributeValueType::Double;
		return JsonReadDouble(Value, Out.Double);
	case u'l':
		Out.Type = EAttributeValueType::Int64;
		// The service's integers are read as they were parsed, without the call; anything else
		// by the typed read's rules.
		if (const FJsonNumber* Number = Value.GetIf<1>(); Number && Number->ActiveIndex() == 0)
		{
			Out.Int = *Number->GetIf<0>();
			return true;
		}
		return JsonReadInt64(Value, Out.Int);
	case u'b':
		Out.Type = EAttributeValueType::Boolean;
		return JsonReadBool(Value, Out.Bool);
	default:
		return false;
	}
}

// The public entry of a member ReadAttributeMember accepted.
FAttributeEntry EntryOf(const FAttributeMember& Member)
{
	switch (Member.Type)
	{
	case EAttributeValueType::Boolean:
		return FAttributeEntry{FAttributeValue(TOneOfIndex<0>{}, Member.Bool), 0};
	case EAttributeValueType::Int64:
		return FAttributeEntry{FAttributeValue(TOneOfIndex<1>{}, Member.Int), 0};
	case EAttributeValueType::Double:
		return FAttributeEntry{FAttributeValue(TOneOfIndex<2>{}, Member.Double), 0};
	case EAttributeValueType::String:
		break;
	}
	return FAttributeEntry{FAttributeValue(TOneOfIndex<3>{}, *Member.Text), 0};
}
} // namespace

FAttributeMap::FEntries::~FEntries()
{
	static_assert(std::is_same_v<FAttributeValue, TOneOf<bool, int64, double, FString>> && std::is_trivially_destructible_v<FAttributeMap::FKeyView>,
		"only an entry's text owns anything");
	DestroyElementsBeforeRelease(
		[](FPair& Pair)
		{
			// The key is a view, and booleans and numbers own nothing.
			if (FString* Text = Pair.Value.Value.GetIf<3>())
			{
				std::destroy_at(Text);
			}
		});
}

void ReadAttributesJson(const FJsonVariant& Object, FAttributeMap& Map)
{
	const TStrongPtr<FJsonObject>* Members = Object.GetIf<4>();
	if (!Members || !*Members)
	{
		return;
	}
	const FJsonObject& Source = **Members;
	if (Map.Num() != 0)
	{
		Map.Reserve(Map.Num() + Source.Num());
		for (const FJsonObject::FPair& Member : Source)
		{
			FAttributeMember Read;
			if (ReadAttributeMember(Member, Read))
			{
				Map.Put(Read.Key, EntryOf(Read));
			}
		}
		return;
	}

	// An empty map (a document's, nearly always) is filled at once: the members it keeps are
	// sorted out first, then every entry is built in its final slot, each key hashed once and
	// stored once, without the lookups and growth checks of single insertions. Each member is
	// read straight into its place in the list, which the next one reuses when it is skipped.
	// The list lies on the stack for an object of up to a few dozen members, the usual record:
	// a block taken and given back for each would cost as much as the rest of the list's work.
	constexpr int32 StackMembers = 64;
	alignas(FAttributeMember) unsigned char StackRoom[StackMembers * sizeof(FAttributeMember)];
	TArray<FAttributeMember> HeapRoom;
	FAttributeMember* Kept = reinterpret_cast<FAttributeMember*>(StackRoom);
	if (Source.Num() > StackMembers)
	{
		HeapRoom.AddUninitialized(Source.Num());
		Kept = HeapRoom.GetData();
	}
	int32 KeptCount = 0;
	int32 TextUnits = 0;
	FKeyHashMemo& KeyHashes = GKeyHashes;
	const auto Keep = [Kept, &KeptCount, &TextUnits, &KeyHashes](const FJsonObject::FPair& Member)
	{
		FAttributeMember* Read = new (Kept + KeptCount) FAttributeMember;
		if (ReadAttributeMember(Member, *Read))
		{
			Read->Hash = RememberedKeyHash(KeyHashes, Read->Key, [](FStringView Key) { return FAttributeMap::FKeyViewTraits::Hash(Key); });
			TextUnits += Read->Key.Len() + 1;
			++KeptCount;
		}
	};
	// A parsed object's members fill its first slots in document order: they are read by index,
	// without a walk of the slots' bits.
	const auto& Slots = Source.GetSlots();
	if (Slots.NumSlots() == Source.Num())
	{
		for (int32 Index = 0; Index < Source.Num(); ++Index)
		{
			Keep(Slots[Index].Value);
		}
	}
	else
	{
		for (const FJsonObject::FPair& Member : Source)
		{
			Keep(Member);
		}
	}
	// The keys' texts go into one block, which their names borrow: no name borrows from the
	// block of an empty map, so it is made anew.
	Map.KeyTexts.Reset(TextUnits);
	Map.KeyTexts.AddUninitialized(TextUnits);
	TCHAR* Text = Map.KeyTexts.GetData();
	// Every name is made in its place below: each index is built once, duplicates included.
	Map.Order.AddUninitialized(KeptCount);
	FJsonName* const Names = Map.Order.GetData();
	Map.Entries.InsertAllNew(
		KeptCount, [Kept](int32 Index) { return Kept[Index].Hash; },
		[Kept, Names, &Text](int32 Index, void* Address)
		{
			const FAttributeMember& Member = Kept[Index];
			const FStringView Key = Member.Key;
			std::memcpy(Text, Key.GetData(), sizeof(TCHAR) * static_cast<size_t>(Key.Len()));
			Text[Key.Len()] = 0;
			const FJsonName* const Name = new (Names + Index) FJsonName(FJsonName::Borrow(Text, Key.Len()));
			Text += Key.Len() + 1;
			// The entry is made in the pair's place: one made apart would be moved in and what it
			// left destroyed, each a call through the value's table of alternatives.
			new (Address) FAttributeMap::FEntries::FPair(
				FAttributeMap::ViewOf(*Name), FPairValueMadeInPlace{}, [&Member] { return EntryOf(Member); });
		});
	if (Map.Entries.Num() != Map.Order.Num())
	{
		// Two members named one key (ignoring case, whatever their letters): the later value
		// replaced the earlier entry whole, spelling included. Made again one by one, the key
		// keeps its first spelling and place, as for every other reading; the names hold texts of
		// their own (Kept views the document's names), and the block goes.
		Map.Entries.Clear();
		Map.Order.Reset();
		for (int32 Index = 0; Index < KeptCount; ++Index)
		{
			Map.Put(Kept[Index].Key, EntryOf(Kept[Index]));
		}
		Map.KeyTexts.Clear();
	}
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
QNV_EResult AttributeValueFromPublic(const QNV_Lobby_AttributeData& Data, FAttributeValue& Out)
{
	switch (static_cast<int32>(Data.ValueType))
	{
	case QNV_AttributeType_Boolean:
		Out = FAttributeValue(Data.Value.BoolValue != 0);
		return QNV_Success;
	case QNV_AttributeType_Int64:
		Out = FAttributeValue(static_cast<int64>(Data.Value.Int64Value));
		return QNV_Success;
	case QNV_AttributeType_Double:
		Out = FAttributeValue(Data.Value.DoubleValue);
		return QNV_Success;
	case QNV_AttributeType_String:
		Out = FAttributeValue(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Data.Value.StringValue)));
		return QNV_Success;
	default:
		return QNV_InvalidParameters;
	}
}

bool CopyAttributeToPublic(const FString& Key, const FAttributeEntry& Entry, QNV_Lobby_Attribute** Out)
{
	*Out = nullptr;
	const int64 Index = Entry.Value.ActiveIndex();
	if (Index < 0 || Index > 3)
	{
		return false;
	}
	QNV_Lobby_AttributeData* Data = static_cast<QNV_Lobby_AttributeData*>(FHeap::Malloc(sizeof(QNV_Lobby_AttributeData)));
	QNV_Lobby_Attribute* Attribute = static_cast<QNV_Lobby_Attribute*>(FHeap::Malloc(sizeof(QNV_Lobby_Attribute)));
	Data->ApiVersion = QNV_LOBBY_ATTRIBUTEDATA_API_LATEST;
	Data->Key = reinterpret_cast<const char*>(ToUtf8CString(Key));
	Data->ValueType = static_cast<QNV_EAttributeType>(Index);
	Data->Value.Int64Value = 0;
	switch (static_cast<EAttributeValueType>(Index))
	{
	case EAttributeValueType::Boolean:
		Data->Value.BoolValue = *Entry.Value.GetIf<0>() ? QNV_TRUE : QNV_FALSE;
		break;
	case EAttributeValueType::Int64:
		Data->Value.Int64Value = *Entry.Value.GetIf<1>();
		break;
	case EAttributeValueType::Double:
		Data->Value.DoubleValue = *Entry.Value.GetIf<2>();
		break;
	case EAttributeValueType::String:
		Data->Value.StringValue = reinterpret_cast<const char*>(ToUtf8CString(*Entry.Value.GetIf<3>()));
		break;
	}
	Attribute->ApiVersion = QNV_LOBBY_ATTRIBUTE_API_LATEST;
	Attribute->Data = Data;
	Attribute->Visibility = Entry.Exposure;
	*Out = Attribute;
	return true;
}

void ReleasePublicAttribute(QNV_Lobby_Attribute* Attribute)
{
	if (!Attribute)
	{
		return;
	}
	if (QNV_Lobby_AttributeData* Data = Attribute->Data)
	{
		FHeap::Free(const_cast<char*>(Data->Key));
		if (Data->ValueType == QNV_AttributeType_String)
		{
			FHeap::Free(const_cast<char*>(Data->Value.StringValue));
		}
		FHeap::Free(Data);
	}
	FHeap::Free(Attribute);
}
} // namespace Zelk::Farlink
