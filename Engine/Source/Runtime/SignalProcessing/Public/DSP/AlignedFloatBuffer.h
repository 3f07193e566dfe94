// FAlignedFloatBuffer: a fixed-length, zeroed float array on a 16-byte boundary, for the FFTs and
// the convolution, whose vector loads and stores need that alignment. Sized once at creation; the
// transforms that use it allocate nothing afterwards. Owned by one object, used by one thread.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <cstring>
#include <utility>

class FAlignedFloatBuffer
{
public:
	static constexpr uint32 Alignment = 16;

	FAlignedFloatBuffer() = default;
	explicit FAlignedFloatBuffer(int32 InNum) { SetNumZeroed(InNum); }
	~FAlignedFloatBuffer() { FHeap::Free(Data); }
	FAlignedFloatBuffer(const FAlignedFloatBuffer&) = delete;
	FAlignedFloatBuffer& operator=(const FAlignedFloatBuffer&) = delete;
	FAlignedFloatBuffer(FAlignedFloatBuffer&& Other) noexcept
		: Data(std::exchange(Other.Data, nullptr))
		, Num(std::exchange(Other.Num, 0))
	{
	}
	FAlignedFloatBuffer& operator=(FAlignedFloatBuffer&& Other) noexcept
	{
		if (this != &Other)
		{
			FHeap::Free(Data);
			Data = std::exchange(Other.Data, nullptr);
			Num = std::exchange(Other.Num, 0);
		}
		return *this;
	}

	// Replaces the contents with InNum zeros.
	void SetNumZeroed(int32 InNum)
	{
		FHeap::Free(Data);
		Data = nullptr;
		Num = InNum > 0 ? InNum : 0;
		if (Num > 0)
		{
			Data = static_cast<float*>(FHeap::Malloc(sizeof(float) * static_cast<SIZE_T>(Num), Alignment));
			Zero();
		}
	}
	void Zero()
	{
		if (Num > 0)
		{
			std::memset(Data, 0, sizeof(float) * static_cast<SIZE_T>(Num));
		}
	}

	float* GetData() { return Data; }
	const float* GetData() const { return Data; }
	int32 GetNum() const { return Num; }
	float& operator[](int32 Index) { return Data[Index]; }
	float operator[](int32 Index) const { return Data[Index]; }

private:
	float* Data = nullptr;
	int32 Num = 0;
};
