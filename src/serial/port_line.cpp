/*
 * Turns a port name into one line object, whether the name stands for a network port or a device
 * of the system. OpenPortLine resets the failure record, then lets the form of the name choose the
 * path. On the device path the opened handle passes to a DeviceLine, which saves the line's
 * settings at once, forwards calls to the platform layer, and on destruction restores the settings
 * and closes the handle.
 */
#include "serial/port_line.h"

#include "core/net_address.h"
#include "serial/network_line.h"

using namespace serial_platform;

namespace {

// A serial device of the system, through the platform layer.
class DeviceLine : public PortLine {
public:
    explicit DeviceLine(DeviceHandle device) : m_device(device) {
        // A failed save does not stop the open; the flag stays false, and the destructor then
        // leaves the line alone instead of writing zeroed settings to it.
        m_bSettingsSaved = SaveLineSettings(device, m_savedSettings) == 0;
    }
    ~DeviceLine() override {
        // Another program using the line after us finds it as it was before we opened it.
        if (m_bSettingsSaved)
            RestoreLineSettings(m_device, m_savedSettings);
        // Closed last, since the restore above still needs the open handle.
        CloseDevice(m_device);
    }

    int Configure(const serial_platform::LineSettings& line, std::uint32_t eventMask,
                  const char*& failedCall) override {
        NativeLineSettings settings{};
        int error = 0;
        // The chain stops at the first step that fails, so failedCall names that step and is left
        // untouched on success. The build works on the settings just read, and nothing reaches the
        // line until ApplyLineSettings.
        if ((error = SetTimeouts(m_device, kDeviceTimeoutMs)) != 0)
            failedCall = "SetCommTimeouts()";
        else if ((error = SetEventMask(m_device, eventMask)) != 0)
            failedCall = "SetCommMask()";
        else if ((error = GetLineSettings(m_device, settings)) != 0)
            failedCall = "GetCommState()";
        else if ((error = BuildLineSettings(settings, line)) != 0)
            failedCall = "BuildCommDCB()";
        else if ((error = ApplyLineSettings(m_device, settings)) != 0)
            failedCall = "SetCommState()";
        return error;
    }
    // The qualification is needed: inside the class a plain Purge would name this member, not the
    // platform function.
    void Purge() override { serial_platform::Purge(m_device); }
    void PurgeBeforeWrite() override { serial_platform::PurgeBeforeWrite(m_device); }
    int BytesWaiting(unsigned& count) override { return serial_platform::BytesWaiting(m_device, count); }
    ReadResult ReadBytes(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
        return serial_platform::ReadBytes(m_device, buffer, capacity, got);
    }
    bool HasGoneAway() override { return serial_platform::HasGoneAway(m_device); }
    bool MeansGone(int error) override { return MeansDeviceGone(m_device, error); }
    int WriteAll(const std::uint8_t* data, std::size_t length, unsigned timeoutMilliseconds,
                 std::size_t& written) override {
        return serial_platform::WriteAll(m_device, data, length, timeoutMilliseconds, written);
    }
    WaitResult WaitForEvents(const Event& stop, bool watchInput, const Event& write) override {
        return serial_platform::WaitForEvents(stop, m_device, watchInput, write);
    }

private:
    DeviceHandle m_device;
    // The line's settings as the device was found, put back when it is released.
    NativeLineSettings m_savedSettings{};
    bool m_bSettingsSaved = false;
};

} // namespace

std::unique_ptr<PortLine> OpenPortLine(const std::string& name, OpenFailure& failure) {
    // Clears what an earlier attempt left, and records the name before any early return.
    failure = {OpenFailure::Cause::None, 0, name, {}};
    if (IsNetAddress(name)) {
        const std::optional<NetAddress> address = ParseNetAddress(name);
        if (!address) {
            failure.cause = OpenFailure::Cause::BadAddress;
            return nullptr;
        }
        std::unique_ptr<PortLine> line = NetworkLine::Open(*address, failure);
        failure.device = name;
        return line;
    }
    const DeviceHandle device = OpenDevice(name, failure);
    if (device == kNoDevice)
        return nullptr;
    return std::make_unique<DeviceLine>(device);
}
