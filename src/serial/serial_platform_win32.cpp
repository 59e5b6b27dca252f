// The serial platform layer on Win32 communications: an overlapped device, WaitCommEvent for the device's
// events and manual-reset events for the port object's stop and write requests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "serial/serial_platform.h"

#include <cstring>
#include <optional>
#include <string>

namespace serial_platform {

const int kErrorNoDevice = ERROR_INVALID_HANDLE;
const int kErrorDeviceGone = ERROR_DEVICE_NOT_CONNECTED;

// One open device. The overlapped records must stay put while an operation on them is pending, so they
// live here rather than on the stack of the call that started the operation.
struct Device {
    HANDLE file = INVALID_HANDLE_VALUE;
    // The event wait. Reads and writes have records of their own: a write goes out while the wait is
    // pending, and Wine may set a record's event once more after its operation has ended.
    OVERLAPPED overlapped{};
    OVERLAPPED readOverlapped{};
    OVERLAPPED writeOverlapped{};
    // Written by the system when a pending wait completes.
    DWORD eventsSeen = 0;
    bool waitPending = false;
    // Set once the device has ended a wait without an event, or set the wait's event before the wait had
    // ended: Wine does both on a pseudo-terminal, whose line counters it cannot read, and at times leaves a
    // wait pending when input comes. From then on the monitor looks at the input queue every
    // kUnreliableWaitPollMs as well. A device that reports its events never gets here.
    bool eventsUnreliable = false;
    // A read or write that was taken back at its deadline and that the system has not given back: its
    // record may still be written, so the device is not freed.
    bool transferHeld = false;
};

static_assert(sizeof(DCB) <= sizeof(NativeLineSettings), "NativeLineSettings must hold a DCB");
static_assert(alignof(DCB) <= alignof(NativeLineSettings), "NativeLineSettings must be aligned for a DCB");

namespace {

// How often the monitor looks at the input queue of a device whose events cannot be relied on.
constexpr DWORD kUnreliableWaitPollMs = 10;

// Longest wait for a cancelled wait to let go of its record, and for a record to show the end of its
// operation once its event is set.
constexpr DWORD kCancelWaitMs = 2000;
constexpr int kCompletionSettleMs = 2000;

// Longest wait for one read or write. The device's own time-outs (SetTimeouts) end a transfer well before;
// this bound is for a driver that never completes one, so that the monitor always comes back to its events
// and a stop always ends it.
constexpr DWORD kTransferDeadlineMs = 10000;

constexpr DWORD kPurgeAll = PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR;

DCB& AsDcb(NativeLineSettings& settings) {
    return *reinterpret_cast<DCB*>(settings.storage);
}
const DCB& AsDcb(const NativeLineSettings& settings) {
    return *reinterpret_cast<const DCB*>(settings.storage);
}

int LastError() {
    return static_cast<int>(GetLastError());
}

// Waits up to `milliseconds` for an operation on `record` to end. Wine may set the record's event a little
// before the record shows the end of the operation, so the record itself is looked at as well.
bool WaitForCompletion(HANDLE file, OVERLAPPED& record, DWORD& count, DWORD milliseconds) {
    WaitForSingleObject(record.hEvent, milliseconds);
    for (int waited = 0; !HasOverlappedIoCompleted(&record); ++waited) {
        if (waited == kCompletionSettleMs) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        Sleep(1);
    }
    return GetOverlappedResult(file, &record, &count, FALSE) != FALSE;
}

// Waits for a read or write on `record` up to kTransferDeadlineMs; one that has not ended by then is
// taken back and fails with ERROR_TIMEOUT.
bool FinishTransfer(Device& device, OVERLAPPED& record, DWORD& count) {
    if (WaitForCompletion(device.file, record, count, kTransferDeadlineMs))
        return true;
    DWORD error = GetLastError();
    if (!HasOverlappedIoCompleted(&record)) {
        error = ERROR_TIMEOUT;
        CancelIoEx(device.file, &record);
        DWORD ignored = 0;
        WaitForCompletion(device.file, record, ignored, kCancelWaitMs);
        if (!HasOverlappedIoCompleted(&record))
            device.transferHeld = true;
    }
    SetLastError(error);
    return false;
}

// Takes back the pending event wait, so that its record can be reused or freed. False when the system
// still holds the record.
bool CancelWait(Device& device) {
    if (!device.waitPending)
        return true;
    CancelIoEx(device.file, &device.overlapped);
    DWORD ignored = 0;
    WaitForCompletion(device.file, device.overlapped, ignored, kCancelWaitMs);
    device.waitPending = !HasOverlappedIoCompleted(&device.overlapped);
    return !device.waitPending;
}

std::string ToUtf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
    return converted;
}

} // namespace

std::string ErrorText(int error) {
    wchar_t* text = nullptr;
    // The system's text in its own language; the message box service takes UTF-8.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text),
        0, nullptr);
    if (length == 0 || text == nullptr)
        return "Unknown error " + std::to_string(error);
    std::string converted = ToUtf8(text, static_cast<int>(length));
    LocalFree(text);
    return converted;
}

// The device namespace reaches every COM port, also those above COM9 that the plain name does not.
std::string DeviceName(unsigned portnr) {
    return "\\\\.\\COM" + std::to_string(portnr);
}

OpenFailure::Cause CauseOfOpenError(int error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailure::Cause::Absent;
    // A serial port that another program holds answers access denied; a sharing violation says the same.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenFailure::Cause::Busy;
    default:
        return OpenFailure::Cause::Other;
    }
}

// Access to a port is not given by groups on Windows.
std::string DeviceGroup(const std::string&) {
    return {};
}

DeviceHandle OpenDevice(const std::string& name, OpenFailure& failure) {
    failure = {OpenFailure::Cause::None, 0, name, {}};
    // Share mode 0 keeps out every other opener of the port for as long as we hold it.
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure.error = LastError();
        failure.cause = CauseOfOpenError(failure.error);
        return kNoDevice;
    }
    auto* device = new Device;
    device->file = file;
    for (OVERLAPPED* record : {&device->overlapped, &device->readOverlapped, &device->writeOverlapped})
        record->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (device->overlapped.hEvent == nullptr || device->readOverlapped.hEvent == nullptr ||
        device->writeOverlapped.hEvent == nullptr) {
        failure.error = LastError();
        failure.cause = OpenFailure::Cause::Other;
        CloseDevice(device);
        return kNoDevice;
    }
    return device;
}

void CloseDevice(DeviceHandle device) {
    if (device == kNoDevice)
        return;
    const bool waitTakenBack = CancelWait(*device);
    CloseHandle(device->file);
    // A wait or transfer the system did not give back may still write into its record: it is left allocated.
    if (!waitTakenBack || device->transferHeld)
        return;
    for (OVERLAPPED* record : {&device->overlapped, &device->readOverlapped, &device->writeOverlapped})
        if (record->hEvent != nullptr)
            CloseHandle(record->hEvent);
    delete device;
}

int SetTimeouts(DeviceHandle device, unsigned milliseconds) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = milliseconds;
    timeouts.ReadTotalTimeoutMultiplier = milliseconds;
    timeouts.ReadTotalTimeoutConstant = milliseconds;
    timeouts.WriteTotalTimeoutMultiplier = milliseconds;
    timeouts.WriteTotalTimeoutConstant = milliseconds;
    return SetCommTimeouts(device->file, &timeouts) ? 0 : LastError();
}

int SetEventMask(DeviceHandle device, std::uint32_t mask) {
    return SetCommMask(device->file, mask) ? 0 : LastError();
}

int GetLineSettings(DeviceHandle device, NativeLineSettings& settings) {
    DCB& dcb = AsDcb(settings);
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device->file, &dcb))
        return LastError();
    // EV_RXFLAG, which the port settings page asks for, reports this character.
    dcb.EvtChar = 'q';
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return 0;
}

int SaveLineSettings(DeviceHandle device, NativeLineSettings& settings) {
    DCB& dcb = AsDcb(settings);
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    return GetCommState(device->file, &dcb) ? 0 : LastError();
}

void RestoreLineSettings(DeviceHandle device, const NativeLineSettings& settings) {
    DCB dcb = AsDcb(settings);
    // A device that has gone away refuses; there is nothing left to put back then.
    SetCommState(device->file, &dcb);
}

int BuildLineSettings(NativeLineSettings& settings, const LineSettings& line) {
    if (!IsOffered(line))
        return ERROR_INVALID_PARAMETER;
    const std::string text = "baud=" + std::to_string(line.baud) + " parity=" + line.parity +
                             " data=" + std::to_string(line.dataBits) +
                             " stop=" + std::to_string(line.stopBits);
    DCB& dcb = AsDcb(settings);
    if (!BuildCommDCBA(text.c_str(), &dcb))
        return LastError();
    // Windows' BuildCommDCB turns all handshaking off, but Wine's keeps what the device had, and a terminal
    // often has XON/XOFF on. The controllers use none, and their line drivers want RTS held on.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return 0;
}

int ApplyLineSettings(DeviceHandle device, const NativeLineSettings& settings) {
    DCB dcb = AsDcb(settings);
    return SetCommState(device->file, &dcb) ? 0 : LastError();
}

void Purge(DeviceHandle device) {
    PurgeComm(device->file, kPurgeAll);
}

// WriteFile completes only when the bytes are out, so nothing of the previous frame is left to cut off.
void PurgeBeforeWrite(DeviceHandle device) {
    PurgeComm(device->file, kPurgeAll);
}

int BytesWaiting(DeviceHandle device, unsigned& count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(device->file, &errors, &status))
        return LastError();
    count = status.cbInQue;
    return 0;
}

namespace {

// The errors of a device that has gone away: a USB adapter pulled out answers ERROR_BAD_COMMAND or
// ERROR_ACCESS_DENIED to every call; Wine answers ERROR_NOT_READY for a terminal that has hung up.
bool IsLossError(int error) {
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

} // namespace

bool HasGoneAway(DeviceHandle device) {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(device->file, &errors, &status) && IsLossError(LastError());
}

// Any other error (ERROR_OPERATION_ABORTED among them: the system takes back what was pending when the
// device went) means a loss only when the device no longer answers.
bool MeansDeviceGone(DeviceHandle device, int error) {
    return IsLossError(error) || HasGoneAway(device);
}

// The caller asks for no more than ClearCommError counted in the input queue, so the read completes with
// what is already there.
ReadResult ReadBytes(DeviceHandle device, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (device->transferHeld) // its record is still the system's
        return {ReadResult::Failed, ERROR_TIMEOUT};
    DWORD read = 0;
    if (!ReadFile(device->file, buffer, static_cast<DWORD>(capacity), &read, &device->readOverlapped)) {
        const int error = LastError();
        if (error != ERROR_IO_PENDING)
            return {ReadResult::Failed, error};
        if (!FinishTransfer(*device, device->readOverlapped, read))
            return {ReadResult::Failed, LastError()};
    }
    got = read;
    return {got > 0 ? ReadResult::Read : ReadResult::Empty, 0};
}

// The device's own write time-outs (SetTimeouts) end the write; kTransferDeadlineMs bounds the wait should
// they not.
int WriteAll(DeviceHandle device, const std::uint8_t* data, std::size_t length, unsigned,
             std::size_t& written) {
    written = 0;
    if (length == 0)
        return 0;
    if (device->transferHeld) // its record is still the system's
        return ERROR_TIMEOUT;
    DWORD put = 0;
    int error = 0;
    if (!WriteFile(device->file, data, static_cast<DWORD>(length), &put, &device->writeOverlapped)) {
        error = LastError();
        if (error == ERROR_IO_PENDING)
            error = FinishTransfer(*device, device->writeOverlapped, put) ? 0 : LastError();
    }
    written = put;
    if (error == 0 && written != length)
        error = ERROR_TIMEOUT;
    return error;
}

Event::~Event() {
    if (m_handle != nullptr)
        CloseHandle(m_handle);
}

int Event::Create() {
    m_handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_handle != nullptr ? 0 : LastError();
}

bool Event::Exists() const {
    return m_handle != nullptr;
}

void Event::Set() {
    SetEvent(m_handle);
}

void Event::Reset() {
    ResetEvent(m_handle);
}

namespace {

// Input that the device's events may not have announced; `waiting` is the input queue's length.
int LookForInput(Device& device, unsigned& waiting) {
    waiting = 0;
    // A wait that has ended without its event being seen is over all the same; the next one is started.
    if (device.waitPending && HasOverlappedIoCompleted(&device.overlapped))
        device.waitPending = false;
    return BytesWaiting(&device, waiting);
}

// Waits up to `ms` for a stop or a write request, the stop first when both are set; empty when neither
// came in time or the wait failed (LastError tells which).
std::optional<WaitResult> WaitForRequest(HANDLE stopEvent, HANDLE writeEvent, DWORD ms) {
    HANDLE requests[2] = {stopEvent, writeEvent};
    const DWORD request = WaitForMultipleObjects(2, requests, FALSE, ms);
    if (request == WAIT_OBJECT_0)
        return WaitResult{WaitResult::Stop, false, 0};
    if (request == WAIT_OBJECT_0 + 1)
        return WaitResult{WaitResult::Write, false, 0};
    return std::nullopt;
}

} // namespace

WaitResult WaitForEvents(const Event& stop, DeviceHandle device, bool watchInput, const Event& write) {
    // The device wakes the wait for the kinds of its event mask (SetEventMask); `watchInput` only decides
    // whether the input queue is looked at when the device's events cannot be relied on.
    const HANDLE stopEvent = static_cast<HANDLE>(stop.Native());
    const HANDLE writeEvent = static_cast<HANDLE>(write.Native());
    if (device == kNoDevice) {
        if (const auto request = WaitForRequest(stopEvent, writeEvent, INFINITE))
            return *request;
        return {WaitResult::Failed, false, LastError()};
    }

    for (;;) {
        if (!device->waitPending) {
            ResetEvent(device->overlapped.hEvent);
            device->eventsSeen = 0;
            if (WaitCommEvent(device->file, &device->eventsSeen, &device->overlapped)) {
                unsigned waiting = 0;
                if (const int error = BytesWaiting(device, waiting); error != 0)
                    return {WaitResult::Failed, false, error};
                if (waiting > 0)
                    return {WaitResult::Device, false, 0};
                // An event without input: the requests are looked at before the next wait, so that a device
                // that keeps reporting such events cannot keep a stop or a write out.
                if (const auto request = WaitForRequest(stopEvent, writeEvent, 0))
                    return *request;
                continue;
            }
            const int error = LastError();
            // Pending is the usual answer; invalid parameter means a wait of ours is pending already.
            if (error != ERROR_IO_PENDING && error != ERROR_INVALID_PARAMETER)
                return {WaitResult::Failed, false, error};
            device->waitPending = true;
        }

        // Lowest index wins when several are set: stop, then the device, then the write request.
        HANDLE handles[3] = {stopEvent, device->overlapped.hEvent, writeEvent};
        const DWORD woke = WaitForMultipleObjects(
            3, handles, FALSE, device->eventsUnreliable ? kUnreliableWaitPollMs : INFINITE);
        if (woke == WAIT_OBJECT_0)
            return {WaitResult::Stop, false, 0};
        if (woke == WAIT_OBJECT_0 + 2)
            return {WaitResult::Write, false, 0};
        if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT)
            return {WaitResult::Failed, false, LastError()};

        if (woke == WAIT_OBJECT_0 + 1) {
            DWORD ignored = 0;
            if (GetOverlappedResult(device->file, &device->overlapped, &ignored, FALSE)) {
                device->waitPending = false;
                if (device->eventsSeen != 0)
                    return {WaitResult::Device, false, 0};
                device->eventsUnreliable = true;
            } else if (const int error = LastError(); error == ERROR_IO_INCOMPLETE) {
                device->eventsUnreliable = true;
                // The event stays set until the wait has ended: sleep on the requests rather than on it.
                if (const auto request = WaitForRequest(stopEvent, writeEvent, kUnreliableWaitPollMs))
                    return *request;
            } else {
                device->waitPending = false;
                if (error != ERROR_OPERATION_ABORTED && error != ERROR_INVALID_PARAMETER)
                    return {WaitResult::Failed, false, error};
                device->eventsUnreliable = true;
            }
        }
        if (watchInput && device->eventsUnreliable) {
            unsigned waiting = 0;
            if (const int error = LookForInput(*device, waiting); error != 0)
                return {WaitResult::Failed, false, error};
            if (waiting > 0)
                return {WaitResult::Device, false, 0};
        }
        if (!device->eventsUnreliable)
            continue;
        // A wait taken back without an event is started again, but not at once: Wine takes it back again
        // within milliseconds.
        if (!device->waitPending) {
            if (const auto request = WaitForRequest(stopEvent, writeEvent, kUnreliableWaitPollMs))
                return *request;
        }
    }
}

} // namespace serial_platform
