#pragma once

// Where the lobby documents the handle tests read lie (LobbyFixturesDirectory.cpp).
const char* LobbyFixturesDirectory();
