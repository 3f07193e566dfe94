// TArrayView: a non-owning view of a contiguous run of elements (a TArray, a C array or a pointer
// and a count). It never allocates and never frees; the viewed memory must outlive the view.
// A view of T converts to a view of const T. Counts are signed 32 bits like TArray's; the caller
// keeps indexes within [0, Num()).
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"

#include <type_traits>

template <typename T>
class TArrayView
{
public:
	using ElementType = T;
	using SizeType = int32;

	constexpr TArrayView() = default;

	constexpr TArrayView(T* InData, SizeType InNum)
		: DataPtr(InData)
		, ArrayNum(InNum)
	{
	}

	template <SIZE_T N>
	constexpr TArrayView(T (&InArray)[N])
		: DataPtr(InArray)
		, ArrayNum(static_cast<SizeType>(N))
	{
		static_assert(N <= 2147483647, "a view counts its elements in signed 32 bits");
	}

	// A view of a mutable array, or a const view of any array.
	template <typename ArrayElementType,
			  typename = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, ArrayElementType>>>
	TArrayView(TArray<ArrayElementType>& InArray)
		: DataPtr(InArray.GetData())
		, ArrayNum(InArray.Num())
	{
	}

	template <typename ArrayElementType,
			  typename = std::enable_if_t<std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, ArrayElementType>>>
	TArrayView(const TArray<ArrayElementType>& InArray)
		: DataPtr(InArray.GetData())
		, ArrayNum(InArray.Num())
	{
	}

	// A view of T converts to a view of const T, never the other way.
	template <typename OtherElementType,
			  typename = std::enable_if_t<std::is_same_v<T, const OtherElementType>>>
	constexpr TArrayView(const TArrayView<OtherElementType>& Other)
		: DataPtr(Other.GetData())
		, ArrayNum(Other.Num())
	{
	}

	constexpr T* GetData() const { return DataPtr; }
	constexpr SizeType Num() const { return ArrayNum; }
	constexpr bool IsEmpty() const { return ArrayNum == 0; }

	constexpr T& operator[](SizeType Index) const { return DataPtr[Index]; }

	constexpr T* begin() const { return DataPtr; }
	constexpr T* end() const { return DataPtr + ArrayNum; }

private:
	T* DataPtr = nullptr;
	SizeType ArrayNum = 0;
};
