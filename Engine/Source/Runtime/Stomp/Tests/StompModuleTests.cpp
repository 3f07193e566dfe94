// The "Stomp" module: it loads "WebSockets" and always makes a client.
#include "Modules/ModuleManager.h"
#include "StompModule.h"

#include <gtest/gtest.h>

namespace
{
// Loads the module twice to show that both calls give the same instance, then makes a client that
// nothing asks to connect. The client is dropped before the shutdowns, and Stomp goes ahead of the
// two socket modules.
TEST(StompModule, LoadsTheWebSocketsModuleAndMakesClientsThatAreNotConnected)
{
	FStompModule& Module = LoadStompModule();
	EXPECT_TRUE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("WebSockets")));
	EXPECT_EQ(&LoadStompModule(), &Module);
	TStrongPtr<IStompClient> Client = Module.CreateClient(u"wss://127.0.0.1:9/stomp", u"Bearer t");
	ASSERT_TRUE(Client);
	EXPECT_FALSE(Client->IsConnected());
	Client = nullptr;
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
}
} // namespace
