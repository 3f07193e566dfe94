// The messaging module's registrations with the component factory: the platform builds its two
// messaging components through these functions without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (MessagingService).
#include "Messaging/StompMessaging.h"
#include "Messaging/ZelkConnectMessagingClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeStompMessaging(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FStompMessaging>();
}

TStrongPtr<IComponent> MakeZelkConnectMessagingClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FZelkConnectMessagingClient>();
}

const FComponentFactoryRegistration GStompMessagingRegistration(EFactoryComponent::ConnectMessaging, &MakeStompMessaging);
const FComponentFactoryRegistration GZelkConnectRegistration(EFactoryComponent::ZelkMessaging, &MakeZelkConnectMessagingClient);
} // namespace
} // namespace Zelk::Farlink
