// The records through which a loaded localisable text reaches its display string: the display
// string, shared through a TStrongPtr by every copy of the text and the localisation manager, and
// the history from which the string is rebuilt when the manager's revision moves on. The archive's
// text operator creates a record when it loads a text whose history is a pattern with named
// arguments (type 3) or the output of a generator (type 12); nothing else creates these records.
// Reference counts are atomic, so texts sharing a record may be copied and released on any
// threads; a history's revision is written without a lock by the thread that loads or rebuilds.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Internationalization/TextLocalizationManager.h"
#include "String/FString.h"
#include "String/StringFormatter.h"
#include "Templates/StrongPtr.h"

class FBinaryArchiveFormatter;

// History type numbers carried in archives.
enum class ETextHistoryType : int8
{
	None = -1,
	NamedFormat = 3,
	Generated = 12,
};

// The base of every history: the revision of the localisation it was last built for.
class FDisplayTextHistory
{
public:
	FDisplayTextHistory()
		: Revision(FTextLocalizationManager::Get().GetCurrentRevision())
	{
	}
	virtual ~FDisplayTextHistory() = default;

	virtual ETextHistoryType GetHistoryType() const = 0;
	// Saving writes the type byte, then the history's own data; loading reads the data.
	virtual void Serialize(FBinaryArchiveFormatter& Formatter) = 0;
	// Loading resets the revision and gives the record a new, empty shared display string; saving
	// does nothing.
	virtual void SerializeDisplayString(FBinaryArchiveFormatter& Formatter, TStrongPtr<FString>& DisplayString);
	// Where the localisation code builds the display string anew; false while there is nothing to
	// build (the stand-in histories build nothing).
	virtual bool BuildDisplayString(FString& /*Out*/) const { return false; }

	uint16 Revision;
};

// A compiled format pattern: its source text, until the localisation code compiles it further.
struct FTextFormatPattern
{
	FString SourceText;
};

struct FNamedFormatArgument
{
	FString Name;
	FOrderedFormatArg Value;
};

// A pattern formatted with named arguments.
class FNamedArgumentsHistory final : public FDisplayTextHistory
{
public:
	FNamedArgumentsHistory()
		: Pattern(MakeStrong<FTextFormatPattern>())
	{
	}

	ETextHistoryType GetHistoryType() const override { return ETextHistoryType::NamedFormat; }
	void Serialize(FBinaryArchiveFormatter& Formatter) override;

	TStrongPtr<FTextFormatPattern> Pattern;
	TArray<FNamedFormatArgument> Arguments;
};

// An object that produces a text; generators register under a type name.
class ITextGenerator
{
public:
	virtual ~ITextGenerator() = default;
};

// A text produced by a generator object.
class FGeneratedTextHistory final : public FDisplayTextHistory
{
public:
	ETextHistoryType GetHistoryType() const override { return ETextHistoryType::Generated; }
	void Serialize(FBinaryArchiveFormatter& Formatter) override;

	TStrongPtr<ITextGenerator> Generator;
};

// What a text holds its record through.
class IDisplayTextData
{
public:
	virtual ~IDisplayTextData() = default;
	virtual bool HasOwnDisplayString() const = 0;
	// The displayed string; null while the record has none.
	virtual const FString* DisplayString() const = 0;
	// A new strong reference to the display string (empty while there is none).
	virtual TStrongPtr<FString> DisplayStringRef() const = 0;
	virtual TStrongPtr<FString>& MutableDisplayStringRef() = 0;
	virtual const FDisplayTextHistory& History() const = 0;
	virtual FDisplayTextHistory& MutableHistory() = 0;
	// Makes sure the display string is held in shared storage.
	virtual void ShareDisplayString() = 0;
	virtual uint16 GlobalRevision() const = 0;
	// The revision the localisation manager recorded for the display string; 0 without one.
	virtual uint16 LocalRevision() const = 0;
};

// Everything but where the display string lives; never the type of a live object.
template <typename THistory>
class TDisplayTextData : public IDisplayTextData
{
public:
	bool HasOwnDisplayString() const override { return true; }
	TStrongPtr<FString> DisplayStringRef() const override { return DisplayStringPtr; }
	TStrongPtr<FString>& MutableDisplayStringRef() override { return DisplayStringPtr; }
	const FDisplayTextHistory& History() const override { return HistoryValue; }
	FDisplayTextHistory& MutableHistory() override { return HistoryValue; }
	uint16 GlobalRevision() const override { return HistoryValue.Revision; }

	uint16 LocalRevision() const override
	{
		if (!DisplayStringPtr.Get())
		{
			return 0;
		}
		const TStrongPtr<FString> Pinned = DisplayStringPtr;
		return FTextLocalizationManager::Get().FindDisplayStringRevision(Pinned.Get());
	}

	THistory& GetTypedHistory() { return HistoryValue; }

protected:
	TStrongPtr<FString> DisplayStringPtr;
	THistory HistoryValue;
};

// The record whose display string always lives in shared storage.
template <typename THistory>
class TSharedDisplayTextData final : public TDisplayTextData<THistory>
{
public:
	const FString* DisplayString() const override { return this->DisplayStringPtr.Get(); }
	void ShareDisplayString() override {}
};

// A new record of the given history type (3 or 12) in one combined block; empty for other types.
TStrongPtr<IDisplayTextData> MakeDisplayTextData(ETextHistoryType HistoryType);
