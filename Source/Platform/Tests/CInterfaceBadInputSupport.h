// What the bad-input tests of the C interface share: records a game built against an older header
// passes, and pointers that are not a handle of the kind asked for.
#pragma once

#include "qnv_sdk.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace CInterfaceBadInput
{
// The first Bytes of Record alone in a heap block: what a game built against an older header, whose
// record ends there, passes.
template <typename T>
class TTruncatedRecord
{
public:
	TTruncatedRecord(const T& Record, size_t InBytes)
		: Block(new unsigned char[InBytes])
	{
		std::memcpy(Block.get(), &Record, InBytes);
	}
	const T* Get() const { return reinterpret_cast<const T*>(Block.get()); }

private:
	std::unique_ptr<unsigned char[]> Block;
};

// Pointers that are not a handle of the kind asked for: the address of something else, an id of
// the other kind.
inline int GNotAHandle = 0;
inline QNV_ZelkAccountId ForeignZelkId()
{
	return reinterpret_cast<QNV_ZelkAccountId>(&GNotAHandle);
}
} // namespace CInterfaceBadInput
