// The custom version that the text code reads from an archive: the editor data version of the
// core's registry ("Dev-Editor", 40). Texts without history carry their culture-invariant string
// from version 32 on; a number text's options carry AlwaysSign above version 20.
#pragma once

#include "Misc/GlobalId.h"

struct FTextCustomVersion
{
	static constexpr FGlobalId Key{0xE4B068EDu, 0xF49442E9u, 0xA231DA0Bu, 0x2E46BB41u};
};
