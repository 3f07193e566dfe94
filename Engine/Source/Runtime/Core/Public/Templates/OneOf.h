// TOneOf<A0, ..., An>: the tagged union that results (a payload or a result code), JSON values and
// typed attributes travel in. It owns no heap storage of its own; the active alternative owns what
// it owns. Not thread-safe: one thread at a time, like any value.
//
// Every operation on the active alternative goes through a per-operation table indexed by Index,
// so a union is handled the same way whatever it holds. Assignment builds a temporary and exchanges
// bytes with it, so alternatives must survive being moved byte-wise to another address (numbers,
// handles, strings, arrays and the core's owning pointers all do).
#pragma once

#include "CoreTypes.h"

#include <algorithm>
#include <concepts>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// Names the alternative a TOneOf is built with: TOneOf<int32, float>(TOneOfIndex<1>{}, 2.0f).
template <int64 K>
struct TOneOfIndex
{
};

template <typename... TAlternatives>
class TOneOf
{
	static_assert(sizeof...(TAlternatives) > 0, "a union needs at least one alternative");

	template <int64 K>
	using TAt = std::tuple_element_t<static_cast<SIZE_T>(K), std::tuple<TAlternatives...>>;

	template <typename TValue>
	static constexpr int64 CountMatches()
	{
		return ((std::is_same_v<TValue, TAlternatives> ? 1 : 0) + ...);
	}

	template <typename TValue>
	static constexpr int64 IndexOf()
	{
		constexpr bool Matches[] = {std::is_same_v<TValue, TAlternatives>...};
		for (int64 At = 0; At < static_cast<int64>(sizeof...(TAlternatives)); ++At)
		{
			if (Matches[At])
			{
				return At;
			}
		}
		return -1;
	}

public:
	static constexpr int64 NumAlternatives = sizeof...(TAlternatives);

	// Alternative 0, value-initialised.
	TOneOf() requires std::default_initializable<TAt<0>>
		: Index(0)
	{
		::new (static_cast<void*>(Storage)) TAt<0>();
	}

	// Alternative K built from the arguments.
	template <int64 K, typename... TArgs>
	explicit TOneOf(TOneOfIndex<K>, TArgs&&... Args)
		: Index(K)
	{
		static_assert(K >= 0 && K < NumAlternatives, "no such alternative");
		::new (static_cast<void*>(Storage)) TAt<K>(std::forward<TArgs>(Args)...);
	}

	// The one alternative whose type is exactly the value's type.
	template <typename TValue>
		requires(!std::is_same_v<std::remove_cvref_t<TValue>, TOneOf> && CountMatches<std::remove_cvref_t<TValue>>() == 1)
	TOneOf(TValue&& Value)
		: Index(IndexOf<std::remove_cvref_t<TValue>>())
	{
		::new (static_cast<void*>(Storage)) std::remove_cvref_t<TValue>(std::forward<TValue>(Value));
	}

	TOneOf(const TOneOf& Other)
		: Index(Other.Index)
	{
		static constexpr FCopyEntry CopyTable[] = {&CopyConstructAlternative<TAlternatives>...};
		CopyTable[Index](Storage, Other.Storage);
	}

	TOneOf(TOneOf&& Other) noexcept((std::is_nothrow_move_constructible_v<TAlternatives> && ...))
		: Index(Other.Index)
	{
		static constexpr FMoveEntry MoveTable[] = {&MoveConstructAlternative<TAlternatives>...};
		MoveTable[Index](Storage, Other.Storage);
	}

	// Copy-and-swap: the old alternative is destroyed with the temporary.
	TOneOf& operator=(const TOneOf& Other)
	{
		if (this != &Other)
		{
			TOneOf Temporary(Other);
			SwapBytes(Temporary);
		}
		return *this;
	}

	TOneOf& operator=(TOneOf&& Other) noexcept((std::is_nothrow_move_constructible_v<TAlternatives> && ...))
	{
		if (this != &Other)
		{
			TOneOf Temporary(std::move(Other));
			SwapBytes(Temporary);
		}
		return *this;
	}

	~TOneOf() { DestroyActive(); }

	int64 ActiveIndex() const { return Index; }

	// The alternative's address when it is the active one, else null.
	template <int64 K>
	TAt<K>* GetIf()
	{
		return Index == K ? std::launder(reinterpret_cast<TAt<K>*>(Storage)) : nullptr;
	}

	template <int64 K>
	const TAt<K>* GetIf() const
	{
		return Index == K ? std::launder(reinterpret_cast<const TAt<K>*>(Storage)) : nullptr;
	}

	// Moves the active payload out into the result and leaves this union holding a fresh
	// alternative ResetIndex (the union types that use this reserve one "empty" alternative).
	template <int64 ResetIndex>
	TOneOf TakeAndReset()
	{
		static_assert(ResetIndex >= 0 && ResetIndex < NumAlternatives, "no such alternative");
		TOneOf Taken(std::move(*this));
		DestroyActive();
		::new (static_cast<void*>(Storage)) TAt<ResetIndex>();
		Index = ResetIndex;
		return Taken;
	}

	friend bool operator==(const TOneOf& Lhs, const TOneOf& Rhs)
		requires(std::equality_comparable<TAlternatives> && ...)
	{
		static constexpr FEqualEntry EqualTable[] = {&EqualAlternative<TAlternatives>...};
		return Lhs.Index == Rhs.Index && EqualTable[Lhs.Index](Lhs.Storage, Rhs.Storage);
	}

private:
	using FCopyEntry = void (*)(void*, const void*);
	using FMoveEntry = void (*)(void*, void*);
	using FDestroyEntry = void (*)(void*);
	using FEqualEntry = bool (*)(const void*, const void*);

	template <typename T>
	static void CopyConstructAlternative(void* Target, const void* Source)
	{
		::new (Target) T(*std::launder(static_cast<const T*>(Source)));
	}

	template <typename T>
	static void MoveConstructAlternative(void* Target, void* Source)
	{
		::new (Target) T(std::move(*std::launder(static_cast<T*>(Source))));
	}

	template <typename T>
	static void DestroyAlternative(void* Target)
	{
		if constexpr (!std::is_trivially_destructible_v<T>)
		{
			std::launder(static_cast<T*>(Target))->~T();
		}
	}

	template <typename T>
	static bool EqualAlternative(const void* Lhs, const void* Rhs)
	{
		return *std::launder(static_cast<const T*>(Lhs)) == *std::launder(static_cast<const T*>(Rhs));
	}

	void DestroyActive()
	{
		static constexpr FDestroyEntry DestroyTable[] = {&DestroyAlternative<TAlternatives>...};
		DestroyTable[Index](Storage);
	}

	void SwapBytes(TOneOf& Other)
	{
		alignas(TOneOf) unsigned char Scratch[sizeof(TOneOf)];
		std::memcpy(Scratch, static_cast<void*>(this), sizeof(TOneOf));
		std::memcpy(static_cast<void*>(this), static_cast<const void*>(&Other), sizeof(TOneOf));
		std::memcpy(static_cast<void*>(&Other), Scratch, sizeof(TOneOf));
	}

	static constexpr SIZE_T StorageSize = std::max({sizeof(TAlternatives)...});

	alignas(TAlternatives...) unsigned char Storage[StorageSize];
	int64 Index;
};
