/*
 * Returns the newest notice until more than five seconds have passed since it was said.
 */
#include "DeviceNotices.h"

#include <chrono>

std::wstring DeviceNotices::lineAt(SteadyTime now) const
{
    if (deviceNotices.empty() || !deviceNoticeSaid ||
        std::chrono::duration<double>(now - *deviceNoticeSaid).count() > kDeviceNoticeSeconds)
        return {};
    return deviceNotices.back();
}
