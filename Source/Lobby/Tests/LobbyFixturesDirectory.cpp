// The one source of the lobby tests that knows the checkout's path: compiled on its own (its
// definition is a property of this file alone), so that every other test source stays the same
// text in any checkout and the compiler cache serves it there.
#include "LobbyFixturesDirectory.h"

const char* LobbyFixturesDirectory()
{
	return QNV_LOBBY_FIXTURES_DIR;
}
