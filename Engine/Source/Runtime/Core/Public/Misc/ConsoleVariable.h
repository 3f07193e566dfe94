// Console variables: tunable values of the engine modules, each a static object with a typed value,
// its default and a flags word, set from text through one virtual interface. The library has no
// console, so a variable has no name, no help text and no registry: the module that owns it reads
// it directly, and setting it stores the value and notifies nobody.
// The integer, float and boolean variables are constant-initialised (they can be declared
// constinit), so a module may define them at namespace scope without any allocator; the string
// variable copies its default into an FString at construction.
// A variable belongs to one thread at a time.
#pragma once

#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "String/FString.h"

#include <type_traits>

class IConsoleVariable;

// The change notification a variable offers. Nothing ever broadcasts it.
using FConsoleVariableDelegate = TMultiDelegate<void(IConsoleVariable*)>;

class IConsoleVariable
{
public:
	constexpr explicit IConsoleVariable(uint32 InFlags)
		: Flags(InFlags)
	{
	}
	virtual ~IConsoleVariable() = default;

	IConsoleVariable(const IConsoleVariable&) = delete;
	IConsoleVariable& operator=(const IConsoleVariable&) = delete;

	// Always "NO_CVARS, no help"; SetHelp is ignored.
	virtual const TCHAR* GetHelp() const { return QNV_TEXT("NO_CVARS, no help"); }
	virtual void SetHelp(const TCHAR* /*Help*/) {}

	// The meaning of the bits belongs to the module that reads the variable.
	virtual uint32 GetFlags() const { return Flags; }
	virtual void SetFlags(uint32 NewFlags) { Flags = NewFlags; }

	virtual IConsoleVariable* AsVariable() { return this; }
	virtual bool IsVariableInt() const = 0;

	// The stored value of an integer, float or string variable; null for every other kind.
	virtual int32* GetIntValuePtr() = 0;
	virtual float* GetFloatValuePtr() = 0;
	virtual FString* GetStringValuePtr() = 0;

	// Parses Text (valid and zero-terminated) into the value. Integer: the leading decimal number as
	// strtol reads it, limited to the int32 range ("12abc" gives 12, "abc" 0). Float: atof narrowed
	// to float. Boolean: FGenericWidePlatformString::ToBool. String: a copy of the text; passing
	// the stored text itself changes nothing. Only the value changes.
	virtual void Set(const TCHAR* Text) = 0;

	// Each answers only for a variable of its own type; any other gives false, 0, 0.0 or the empty
	// string.
	virtual bool GetBool() const = 0;
	virtual int32 GetInt() const = 0;
	virtual float GetFloat() const = 0;
	virtual FString GetString() const = 0;

	// One shared delegate per variable type.
	virtual FConsoleVariableDelegate& OnChangedDelegate() = 0;

private:
	uint32 Flags;
};

// A variable of type T: int32, float, bool or FString.
template <typename T>
class TConsoleVariable final : public IConsoleVariable
{
	static_assert(std::is_same_v<T, int32> || std::is_same_v<T, float> || std::is_same_v<T, bool> || std::is_same_v<T, FString>,
				  "console variables hold int32, float, bool or FString");

public:
	constexpr TConsoleVariable(const T& InDefault, uint32 InFlags)
		: IConsoleVariable(InFlags)
		, Value(InDefault)
		, DefaultValue(InDefault)
	{
	}

	// The value given at construction; setting the variable leaves it as it is.
	const T& GetDefaultValue() const { return DefaultValue; }

	bool IsVariableInt() const override { return std::is_same_v<T, int32>; }

	int32* GetIntValuePtr() override { return ValuePtrIf<int32>(); }
	float* GetFloatValuePtr() override { return ValuePtrIf<float>(); }
	FString* GetStringValuePtr() override { return ValuePtrIf<FString>(); }

	void Set(const TCHAR* Text) override;

	bool GetBool() const override { return ValueIf<bool>(); }
	int32 GetInt() const override { return ValueIf<int32>(); }
	float GetFloat() const override { return ValueIf<float>(); }
	FString GetString() const override { return ValueIf<FString>(); }

	FConsoleVariableDelegate& OnChangedDelegate() override
	{
		static FConsoleVariableDelegate Shared;
		return Shared;
	}

private:
	T Value;
	T DefaultValue;

	template <typename TAsked>
	TAsked* ValuePtrIf()
	{
		if constexpr (std::is_same_v<T, TAsked>)
		{
			return &Value;
		}
		else
		{
			return nullptr;
		}
	}

	template <typename TAsked>
	TAsked ValueIf() const
	{
		if constexpr (std::is_same_v<T, TAsked>)
		{
			return Value;
		}
		else
		{
			return TAsked();
		}
	}
};

template <>
void TConsoleVariable<int32>::Set(const TCHAR* Text);
template <>
void TConsoleVariable<float>::Set(const TCHAR* Text);
template <>
void TConsoleVariable<bool>::Set(const TCHAR* Text);
template <>
void TConsoleVariable<FString>::Set(const TCHAR* Text);
