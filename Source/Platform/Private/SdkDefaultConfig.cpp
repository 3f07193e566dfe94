#include "SdkDefaultConfig.h"

namespace Zelk::Farlink
{
// The hosts of the three base URLs are deployment values: these name no real host (".invalid"
// never resolves), so a build that was not given its deployment's configuration fails its first
// request instead of talking to someone else's server. Tests point them at their own servers by
// combining text into the SDK ini after initialisation.
const ANSICHAR GEmbeddedDefaultIni[] = R"ini(

[HTTP]
bEnableHttp=true
HttpReceiveTimeout=30
HttpConnectionTimeout=60
HttpSendTimeout=30
MaxFlushTimeSeconds=3.0
HttpTimeout=30

[HTTP.Curl]
bAllowSeekFunction=true

[RateLimiter.SDKConfigClient]
MessageCount=300
TimeIntervalInSeconds=60.0

[RateLimiter.SDKConfigClient.Operations]
MessageCount=300
TimeIntervalInSeconds=60.0
Operation=RequestUpdate

[RateLimiter.AuthClient]
MessageCount=300
TimeIntervalInSeconds=60.0

[RateLimiter.AuthClient.Operations]
MessageCount=300
TimeIntervalInSeconds=60.0
Operation=GenerateUserAuth
Operation=VerifyAuth
Operation=GenerateClientAuth

[SDKConfigClient]
HttpRetryResponseCodes=429
HttpRetryResponseCodes=503
HttpRetryResponseCodes=504
ClientRemoteDataDisabled=SDKConfigClient
ServiceRemoteDataDisabled=SDKConfigService

[SDKConfig]
BaseUrl="https://sdkconfig.qnv.invalid/sdk"

[SDKConfig GameDev]
BaseUrl="https://sdkconfig-gamedev.qnv.invalid/sdk"

[SDKAnalytics]
BaseUrl="https://telemetry.qnv.invalid/telemetry/data/"
UploadType="sdkevents"

;)ini";
} // namespace Zelk::Farlink
