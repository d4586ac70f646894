#pragma once

namespace keel {

// Describes the platform SDK bridge for the scripts: keel.SdkMgr, keel.VandorSDK,
// keel.VandorSDKImp, keel.VandorSupportAndroid, keel.VandorSDKListener, keel.ZephEvent,
// keel.TyNotification with keel.TyNotificationAction, keel.CheckDeviceLevelUtil,
// keel.DeviceLevel and keel.JavaObject.
void DescribeSdkLua();

}  // namespace keel
