#include "serial/open_failure.h"

#include "serial/serial_platform.h"

namespace {

// The system's text without the line end that some systems put after it.
std::string SystemWords(int error) {
    std::string text = serial_platform::ErrorText(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The port as the technician knows it: Win32 names COMn in its device namespace, "\\.\COMn".
std::string PortName(const std::string& device) {
    const std::string kDeviceNamespace = "\\\\.\\";
    return device.rfind(kDeviceNamespace, 0) == 0 ? device.substr(kDeviceNamespace.size()) : device;
}

} // namespace

std::string OpenFailureCause(const OpenFailure& failure) {
    using Cause = OpenFailure::Cause;
    if (failure.cause == Cause::None || failure.cause == Cause::Absent)
        return {};
    // What the network port's name itself is wrong in: there are no system words for it.
    if (failure.cause == Cause::BadAddress)
        return PortName(failure.device) +
               ": 网络端口的地址不完整或有误（应为 tcp://主机:端口 或 rfc2217://主机:端口）";
    if (failure.cause == Cause::HostUnknown)
        return PortName(failure.device) + ": 找不到此主机";
    std::string cause = PortName(failure.device) + ": " + SystemWords(failure.error);
    switch (failure.cause) {
    case Cause::Permission:
        if (!failure.group.empty())
            cause += "（设备属于" + failure.group + "用户组）";
        break;
    case Cause::Locked:
        cause += "（设备已被其他程序锁定）";
        break;
    case Cause::Busy:
        cause += "（设备已被其他程序占用）";
        break;
    case Cause::NotSerial:
        cause += "（不是串口）";
        break;
    case Cause::Refused:
        cause += "（设备服务器拒绝连接）";
        break;
    case Cause::Unreachable:
        cause += "（连接不到设备服务器）";
        break;
    default:
        break;
    }
    return cause;
}

std::string OpenFailureMessage(const OpenFailure& failure) {
    std::string message = "没有发现此串口";
    if (const std::string cause = OpenFailureCause(failure); !cause.empty())
        message += "\n" + cause;
    return message;
}
