// The Win32 serial backend: a synchronous COM handle whose driver time-outs give the port semantics
// of serial_port.h (a read waits for n bytes or SERIAL_TIMEOUT in total, a write gives up after
// SERIAL_WRITE_TIMEOUT).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include "link/error.h"
#include "link/port_errors.h"
#include "link/serial_port.h"
#include "link/win32_text.h"

namespace q47 {
namespace {

DWORD milliseconds(double seconds) {
    return static_cast<DWORD>(std::max(1.0, std::ceil(seconds * 1000.0)));
}

// "COM10" and above are reachable only through the device namespace, so every name goes there.
std::wstring device_path(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) return widen(name);
    return L"\\\\.\\" + widen(name);
}

// Owns one handle; every path that leaves before the port exists closes it.
class UniqueHandle {
  public:
    explicit UniqueHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    ~UniqueHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

class Win32SerialPort : public SerialPort {
  public:
    Win32SerialPort(UniqueHandle handle, std::string name, const PortSettings& settings,
                    const DCB& found_state, const COMMTIMEOUTS& found_timeouts)
        : handle_(handle.release()),
          name_(std::move(name)),
          settings_(settings),
          found_state_(found_state),
          found_timeouts_(found_timeouts) {}
    ~Win32SerialPort() override {
        if (open_.exchange(false)) {
            give_back();
            CloseHandle(handle_);
        }
    }

    Bytes read(std::size_t n) override {
        require_open("read");
        if (n == 0) return {};
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
        Bytes out(want);
        DWORD got = 0;
        // The time-outs set at open make this return with n bytes or after the read time-out.
        if (!ReadFile(handle_, out.data(), want, &got, nullptr)) fail("read", GetLastError());
        out.resize(got);
        return out;
    }

    Bytes read_pending() override {
        require_open("read");
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) fail("read", GetLastError());
        if (status.cbInQue == 0) return {};
        // Asking for no more than the driver holds returns at once, whatever the time-outs.
        Bytes out(status.cbInQue);
        DWORD got = 0;
        if (!ReadFile(handle_, out.data(), status.cbInQue, &got, nullptr))
            fail("read", GetLastError());
        out.resize(got);
        return out;
    }

    void write(const Bytes& data) override {
        require_open("write");
        if (data.empty()) return;
        DWORD written = 0;
        if (!WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_TIMEOUT || err == ERROR_SEM_TIMEOUT) throw Error("Write timeout");
            fail("write", err);
        }
        // A short write means the write time-out ran out before the driver took everything.
        if (written < data.size()) throw Error("Write timeout");
    }

    void flush() override {
        require_open("flush");
        if (!FlushFileBuffers(handle_)) fail("flush", GetLastError());
    }

    void reset_input_buffer() override {
        require_open("reset input");
        if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT)) fail("reset input", GetLastError());
    }

    void reset_output_buffer() override {
        require_open("reset output");
        if (!PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT))
            fail("reset output", GetLastError());
    }

    void close() override {
        if (!open_.exchange(false)) return;
        give_back();
        if (!CloseHandle(handle_)) fail("close", GetLastError());
    }

    // On the open handle, which no other program can open meanwhile.
    void set_baudrate(int baudrate) override {
        require_open("set speed");
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(handle_, &dcb)) fail("set speed", GetLastError());
        dcb.BaudRate = static_cast<DWORD>(baudrate);
        if (!SetCommState(handle_, &dcb)) fail("set speed", GetLastError());
        // Bytes that came at the old speed are noise at the new one, as after a reopen.
        if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT)) fail("set speed", GetLastError());
        settings_.baudrate = baudrate;
    }

    bool is_open() const override { return open_.load(); }
    int baudrate() const override { return settings_.baudrate; }
    std::string name() const override { return name_; }

  private:
    // The line settings and time-outs the port had when it was opened; best effort.
    void give_back() {
        DCB state = found_state_;
        (void)SetCommState(handle_, &state);
        COMMTIMEOUTS timeouts = found_timeouts_;
        (void)SetCommTimeouts(handle_, &timeouts);
    }

    [[noreturn]] void fail(const char* op, DWORD err) const {
        // What Windows says of a device that is no longer there (a pulled USB adapter).
        if (err == ERROR_DEVICE_REMOVED || err == ERROR_INVALID_HANDLE)
            throw PortGone(io_error(op, name_, system_error_text(err)).what());
        throw io_error(op, name_, system_error_text(err));
    }
    void require_open(const char* op) const {
        if (!open_.load()) throw closed_port_error(op, name_);
    }

    HANDLE handle_;
    std::string name_;
    PortSettings settings_;
    DCB found_state_;
    COMMTIMEOUTS found_timeouts_;
    std::atomic<bool> open_{true};
};

}  // namespace

std::unique_ptr<SerialPort> open_os_port(const std::string& name, const PortSettings& settings) {
    const auto fail = [&name](const std::string& why) -> Error { return open_error(name, why); };
    if (settings.byte_size < 5 || settings.byte_size > 8)
        throw fail("unsupported data bits " + std::to_string(settings.byte_size));
    if (settings.stop_bits != 1 && settings.stop_bits != 2)
        throw fail("unsupported stop bits " + std::to_string(settings.stop_bits));

    UniqueHandle handle(CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // The handle is opened without sharing, so a port that another program has open is
        // refused with one of these two.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) throw PortInUse(name);
        throw fail(system_error_text(err));
    }

    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle.get(), &dcb)) throw fail(system_error_text(GetLastError()));
    COMMTIMEOUTS found_timeouts{};
    if (!GetCommTimeouts(handle.get(), &found_timeouts))
        throw fail(system_error_text(GetLastError()));
    // Put back when the port closes, and on every failure below.
    const DCB found_state = dcb;
    struct GiveBack {
        HANDLE handle;
        DCB state;
        COMMTIMEOUTS timeouts;
        bool armed = true;
        ~GiveBack() {
            if (!armed) return;
            (void)SetCommState(handle, &state);
            (void)SetCommTimeouts(handle, &timeouts);
        }
    } give_back{handle.get(), found_state, found_timeouts};
    dcb.BaudRate = static_cast<DWORD>(settings.baudrate);
    dcb.ByteSize = static_cast<BYTE>(settings.byte_size);
    dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    switch (settings.parity) {
        case Parity::none:
            dcb.Parity = NOPARITY;
            break;
        case Parity::even:
            dcb.Parity = EVENPARITY;
            break;
        case Parity::odd:
            dcb.Parity = ODDPARITY;
            break;
    }
    dcb.fParity = settings.parity != Parity::none ? TRUE : FALSE;
    dcb.fBinary = TRUE;
    // No flow control of any kind; DTR and RTS simply held up.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // Every byte value passes as it is, and a line error does not stall later reads.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle.get(), &dcb)) throw fail(system_error_text(GetLastError()));

    // Interval and multiplier 0 with a total constant: ReadFile returns when all requested bytes
    // are in or when the constant has run out, never early with part of them.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = milliseconds(settings.timeout);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = milliseconds(settings.write_timeout);
    if (!SetCommTimeouts(handle.get(), &timeouts)) throw fail(system_error_text(GetLastError()));

    // Bytes that arrived before the port was ours belong to no exchange.
    if (!PurgeComm(handle.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT))
        throw fail(system_error_text(GetLastError()));

    give_back.armed = false;
    return std::make_unique<Win32SerialPort>(std::move(handle), name, settings, found_state,
                                             found_timeouts);
}

}  // namespace q47
