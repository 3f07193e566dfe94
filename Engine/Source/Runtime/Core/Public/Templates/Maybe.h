// TMaybe<T>: an optional value (optional fields of request and response records, optional
// settings, optional results). The value lives inside the optional, followed by the set flag; no
// heap storage of its own. Not thread-safe: one thread at a time, like any value.
#pragma once

#include "CoreTypes.h"

#include <concepts>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class TMaybe
{
public:
	TMaybe()
		: bHasValue(false)
	{
	}

	TMaybe(const T& InValue)
		: bHasValue(false)
	{
		::new (static_cast<void*>(std::addressof(Value))) T(InValue);
		bHasValue = true;
	}

	TMaybe(T&& InValue)
		: bHasValue(false)
	{
		::new (static_cast<void*>(std::addressof(Value))) T(std::move(InValue));
		bHasValue = true;
	}

	TMaybe(const TMaybe& Other)
		: bHasValue(false)
	{
		if (Other.bHasValue)
		{
			::new (static_cast<void*>(std::addressof(Value))) T(Other.Value);
			bHasValue = true;
		}
	}

	// The source stays set and keeps a moved-from value.
	TMaybe(TMaybe&& Other) noexcept(std::is_nothrow_move_constructible_v<T>)
		: bHasValue(false)
	{
		if (Other.bHasValue)
		{
			::new (static_cast<void*>(std::addressof(Value))) T(std::move(Other.Value));
			bHasValue = true;
		}
	}

	~TMaybe() { Unset(); }

	TMaybe& operator=(const TMaybe& Other)
	{
		if (this != &Other)
		{
			Unset();
			if (Other.bHasValue)
			{
				::new (static_cast<void*>(std::addressof(Value))) T(Other.Value);
				bHasValue = true;
			}
		}
		return *this;
	}

	TMaybe& operator=(TMaybe&& Other) noexcept(std::is_nothrow_move_constructible_v<T>)
	{
		if (this != &Other)
		{
			Unset();
			if (Other.bHasValue)
			{
				::new (static_cast<void*>(std::addressof(Value))) T(std::move(Other.Value));
				bHasValue = true;
			}
		}
		return *this;
	}

	// Assigning the optional's own value to itself changes nothing.
	TMaybe& operator=(const T& InValue)
	{
		if (!IsOwnValue(InValue))
		{
			Unset();
			::new (static_cast<void*>(std::addressof(Value))) T(InValue);
			bHasValue = true;
		}
		return *this;
	}

	TMaybe& operator=(T&& InValue)
	{
		if (!IsOwnValue(InValue))
		{
			Unset();
			::new (static_cast<void*>(std::addressof(Value))) T(std::move(InValue));
			bHasValue = true;
		}
		return *this;
	}

	void SetMoved(T&& InValue)
	{
		Unset();
		::new (static_cast<void*>(std::addressof(Value))) T(std::move(InValue));
		bHasValue = true;
	}

	// The flag is cleared before the value is destroyed, so a destructor that looks back at the
	// optional sees it unset.
	void Unset()
	{
		if (bHasValue)
		{
			bHasValue = false;
			Value.~T();
		}
	}

	bool HasValue() const { return bHasValue; }

	// Valid only while set.
	T& Get() { return Value; }
	const T& Get() const { return Value; }

	friend bool operator==(const TMaybe& Lhs, const TMaybe& Rhs)
		requires std::equality_comparable<T>
	{
		if (Lhs.bHasValue != Rhs.bHasValue)
		{
			return false;
		}
		return !Lhs.bHasValue || Lhs.Value == Rhs.Value;
	}

private:
	bool IsOwnValue(const T& Candidate) const
	{
		return bHasValue && std::addressof(Candidate) == std::addressof(Value);
	}

	union
	{
		T Value;
	};
	bool bHasValue;
};
