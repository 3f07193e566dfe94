// The one source that knows the checkout's path: compiled on its own (its definition is a property
// of this file alone), so that every other test source stays the same text in any checkout and the
// compiler cache serves it there.
#include "ModelFixtures.h"

const char* ModelFixtures::FixturesDirectory()
{
	return QNV_BACKEND_FIXTURES_DIR;
}
