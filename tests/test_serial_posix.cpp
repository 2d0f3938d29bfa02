// The termios backend against a real pseudo-terminal (the test drives the master side directly),
// and the Linux port listing against a made-up sysfs tree. These few tests use real time, with
// generous bounds.
#if !defined(_WIN32)

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "link/clock.h"
#include "link/error.h"
#include "link/link.h"
#include "link/log.h"
#include "link/port_errors.h"
#include "link/serial_port.h"
#if defined(__linux__)
#include "link/port_list_linux.h"
#endif

namespace q47 {
namespace {

using namespace std::chrono_literals;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A pseudo-terminal pair: the backend opens the slave by name, the test plays the device on the
// master.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_name_ = ::ptsname(master_);
    }
    void TearDown() override { close_master(); }

    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    std::unique_ptr<SerialPort> open_slave(int baudrate = APP_BAUDRATE) {
        PortSettings settings;
        settings.baudrate = baudrate;
        return open_os_port(slave_name_, settings);
    }

    // Bytes from the device side; waits a moment so they have crossed to the slave.
    void device_sends(const Bytes& data) {
        ASSERT_EQ(::write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        std::this_thread::sleep_for(30ms);
    }

    Bytes device_receives(std::size_t n) {
        Bytes got;
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < n && seconds_since(start) < 2.0) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t k = ::read(master_, buffer, sizeof buffer);
            if (k <= 0) break;
            got.insert(got.end(), buffer, buffer + k);
        }
        return got;
    }

    int master_ = -1;
    std::string slave_name_;
};

// Byte values a cooked or flow-controlled line would alter or swallow.
const Bytes AWKWARD = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0xFF, 0x1A};

TEST_F(PtyTest, ReadAskingForMoreThanArrivedLastsTheTimeoutAndReturnsWhatCame) {
    auto port = open_slave();
    device_sends({0xAA, 0x55, 0x01, 0x02, 0x03});
    const auto start = std::chrono::steady_clock::now();
    const Bytes got = port->read(256);
    const double took = seconds_since(start);
    EXPECT_EQ(got, (Bytes{0xAA, 0x55, 0x01, 0x02, 0x03}));
    EXPECT_GE(took, 0.08);
    EXPECT_LE(took, 0.5);

    // Nothing waiting: no bytes, after the same time-out.
    const auto idle_start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->read(1).empty());
    const double idle = seconds_since(idle_start);
    EXPECT_GE(idle, 0.08);
    EXPECT_LE(idle, 0.5);
}

TEST_F(PtyTest, ReadReturnsAtOnceWhenTheCountIsInAndNeverTakesMore) {
    auto port = open_slave();
    device_sends({0x10, 0x20, 0x30});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(1), (Bytes{0x10}));
    EXPECT_EQ(port->read(1), (Bytes{0x20}));
    EXPECT_LT(seconds_since(start), 0.05);
    // The byte not asked for is still there for the next read.
    EXPECT_EQ(port->read(5), (Bytes{0x30}));
}

TEST_F(PtyTest, BytesPassUnchangedInBothDirections) {
    auto port = open_slave();
    EXPECT_EQ(port->name(), slave_name_);
    EXPECT_EQ(port->baudrate(), APP_BAUDRATE);

    port->write(AWKWARD);
    port->flush();
    EXPECT_EQ(device_receives(AWKWARD.size()), AWKWARD);

    device_sends(AWKWARD);
    EXPECT_EQ(port->read(AWKWARD.size()), AWKWARD);
}

TEST_F(PtyTest, ResetInputBufferDiscardsPendingInput) {
    auto port = open_slave();
    device_sends({0x01, 0x02, 0x03});
    port->reset_input_buffer();
    EXPECT_TRUE(port->read(16).empty());
    port->reset_output_buffer();  // nothing pending; must simply succeed
}

TEST_F(PtyTest, ReopeningTheSameTerminalWithTheSameSettingsSucceeds) {
    // The second open asks for exactly the settings already in force, parity included, which a
    // pseudo-terminal refuses; the backend must still open it.
    for (int baud : {APP_BAUDRATE, APP_BAUDRATE, 115200, 115200}) {
        SCOPED_TRACE(baud);
        auto port = open_slave(baud);
        ASSERT_TRUE(port->is_open());
        device_sends({0x42});
        EXPECT_EQ(port->read(1), (Bytes{0x42}));
        port->close();
        EXPECT_FALSE(port->is_open());
        port->close();  // a second close does nothing
        EXPECT_THROW(port->read(1), Error);
    }
}

// One program at a time: a second open of a port that is open already is refused at once with the
// in-use text (also for root, whom TIOCEXCL alone does not stop), the first keeps working, and the
// port is free again once its holder closes it; a refused open keeps nothing.
TEST_F(PtyTest, APortThatIsOpenAlreadyIsRefusedUntilItsHolderClosesIt) {
    auto first = open_slave();
    const std::string in_use = "Serial port " + slave_name_ + " is in use by another program";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        try {
            open_slave();
            FAIL() << "a second open of a busy port succeeded";
        } catch (const PortInUse& e) {
            EXPECT_EQ(std::string(e.what()), in_use);
        }
        EXPECT_LT(seconds_since(start), 0.5);
    }
    // The holder is untouched by the refusals: both directions still work.
    device_sends({0x11, 0x22});
    EXPECT_EQ(first->read(2), (Bytes{0x11, 0x22}));
    first->write({0x33});
    EXPECT_EQ(device_receives(1), (Bytes{0x33}));

    first->close();
    auto second = open_slave();  // the refused opens left no lock behind, nor did the close
    EXPECT_TRUE(second->is_open());
    EXPECT_THROW(open_slave(), PortInUse);
    second.reset();  // dropping the handle releases the port too
    EXPECT_NO_THROW(open_slave());
}

#ifdef TIOCGEXCL
// Programs that do not use flock are kept out by the terminal's exclusive mode (TIOCEXCL), which
// is on while the port is ours and off again after close, so the next program finds the terminal
// as it was. Root passes the mode, so it is read back here rather than tried.
TEST_F(PtyTest, TheTerminalIsExclusiveWhileOpenAndNotAfterwards) {
    auto exclusive = [this] {
        const int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return errno == EBUSY ? 1 : -1;  // refused: exclusive for this user
        int mode = -1;
        if (::ioctl(fd, TIOCGEXCL, &mode) != 0) mode = -1;
        ::close(fd);
        return mode;
    };
    EXPECT_EQ(exclusive(), 0);
    auto port = open_slave();
    EXPECT_EQ(exclusive(), 1);
    port->close();
    EXPECT_EQ(exclusive(), 0);
}
#endif

// The settings a terminal program left on the line (cooked, echo, 9600 baud) are put back when
// the port closes, whichever way it is closed, also after a speed change in place.
TEST_F(PtyTest, ThePortIsLeftWithTheTerminalSettingsItWasFoundWith) {
    // The test's own descriptor sees the terminal as any other program does.
    const int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(fd, &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST | ONLCR;
    found.c_cc[VMIN] = 1;
    ASSERT_EQ(::cfsetispeed(&found, B9600), 0);
    ASSERT_EQ(::cfsetospeed(&found, B9600), 0);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &found), 0);
    ASSERT_EQ(::tcgetattr(fd, &found), 0);  // as the kernel keeps them
    auto same = [](const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
               ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
               std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
    };
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<SerialPort>&)>>>
        endings = {
            {"close", [](std::unique_ptr<SerialPort>& p) { p->close(); }},
            {"handle dropped", [](std::unique_ptr<SerialPort>& p) { p.reset(); }},
            {"speed changed, then closed",
             [](std::unique_ptr<SerialPort>& p) {
                 p->set_baudrate(115200);
                 p->close();
             }},
        };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto port = open_slave();
        termios during{};
        ASSERT_EQ(::tcgetattr(fd, &during), 0);
        EXPECT_FALSE(same(during, found));  // raw at 57600 while ours
        EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B57600));
        end(port);
        termios after{};
        ASSERT_EQ(::tcgetattr(fd, &after), 0);
        EXPECT_TRUE(same(after, found));
    }
    ::close(fd);
}

// The speed changes on the open descriptor: the lock is held throughout, so a program that tries
// to take the port meanwhile never gets it, and the port works on at the new speed.
TEST_F(PtyTest, SpeedChangesInPlaceWithoutLettingThePortGo) {
    auto port = open_slave();
    std::atomic<bool> racing{true};
    std::atomic<int> taken{0}, tries{0};
    std::thread rival([&] {
        while (racing) {
            try {
                open_slave();
                ++taken;
            } catch (const PortInUse&) {
            }
            ++tries;
            std::this_thread::sleep_for(200us);
        }
    });
    for (int i = 0; i < 50; ++i) port->set_baudrate(i % 2 ? APP_BAUDRATE : 115200);
    while (tries < 20) std::this_thread::sleep_for(1ms);
    racing = false;
    rival.join();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(port->baudrate(), APP_BAUDRATE);
    device_sends({0x5A});
    EXPECT_EQ(port->read(1), (Bytes{0x5A}));
}

// After an update the reconnect finds its port still there and keeps it: a program that opens and
// locks ports (it tries in a loop, and once more at the very moment a reopen would happen) never
// gets it between a close and a reopen, as it did when the reconnect closed the port first.
TEST_F(PtyTest, AReconnectKeepsThePortFromAProgramRacingToTakeIt) {
    struct PtyFacility : PortFacility {
        std::string name;
        std::function<void()> before_open;
        std::vector<std::string> list_ports() override { return {name}; }
        std::unique_ptr<SerialPort> open(const std::string& port,
                                         const PortSettings& settings) override {
            if (before_open) before_open();
            return open_os_port(port, settings);
        }
    } ports;
    ports.name = slave_name_;
    SteadyClock clock;
    Log log;
    Link link{ports, clock, log};
    link.set_ser(ports.open(slave_name_, PortSettings{}));
    link.set_connected_port_name(slave_name_);
    const auto first = link.ser();

    std::mutex rival_mutex;
    std::vector<std::unique_ptr<SerialPort>> rival_holds;
    std::atomic<int> tries{0};
    auto rival_try = [&] {
        try {
            auto held = open_slave();
            std::lock_guard lock(rival_mutex);
            rival_holds.push_back(std::move(held));
        } catch (const PortInUse&) {
        }
        ++tries;
    };
    ports.before_open = rival_try;
    std::atomic<bool> racing{true};
    std::thread rival([&] {
        while (racing) {
            rival_try();
            std::this_thread::sleep_for(200us);
        }
    });
    for (int baud : {115200, APP_BAUDRATE, 115200, APP_BAUDRATE})
        EXPECT_NO_THROW(link.reconnect_serial(baud, "", 1.0));
    while (tries < 20) std::this_thread::sleep_for(1ms);
    racing = false;
    rival.join();
    EXPECT_TRUE(rival_holds.empty());
    EXPECT_EQ(link.ser(), first);
    EXPECT_TRUE(first->is_open());
    EXPECT_EQ(first->baudrate(), APP_BAUDRATE);
}

TEST_F(PtyTest, WriteThatTheDeviceDoesNotTakeTimesOut) {
    auto port = open_slave();
    // The master never reads, so the terminal's buffer fills and the rest cannot be handed over.
    const Bytes big(1 << 20, 0x55);
    const auto start = std::chrono::steady_clock::now();
    try {
        port->write(big);
        FAIL() << "a write that cannot complete must fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Write timeout");
    }
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.15);
    EXPECT_LE(took, 1.0);
}

TEST_F(PtyTest, EveryOperationFailsWithThePortNameOnceTheDeviceIsGone) {
    auto port = open_slave();
    close_master();
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            port->read(256);
            FAIL() << "read on a vanished device must fail";
        } catch (const PortGone& e) {  // told apart from a timeout or a refused port
            EXPECT_NE(std::string(e.what()).find(slave_name_), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(port->write({0x01}), PortGone);
    EXPECT_LT(seconds_since(start), 0.5);
    // The handle still closes quietly.
    EXPECT_NO_THROW(port->close());
}

TEST(SerialPosixOpen, FailuresNameThePortAndTheReason) {
    try {
        open_os_port("/dev/q47-test-absent/nope", PortSettings{});
        FAIL() << "opening a missing path must fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "could not open /dev/q47-test-absent/nope: No such file or directory");
    }

    // Opens, but is no terminal: the descriptor is given back and the open fails.
    try {
        open_os_port("/dev/null", PortSettings{});
        FAIL() << "a non-terminal must not open as a port";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("could not open /dev/null: ", 0), 0u) << e.what();
    }

    PortSettings odd_speed;
    odd_speed.baudrate = 12345;
    EXPECT_THROW(open_os_port("/dev/null", odd_speed), Error);
}

TEST(SerialPosixOpen, RefusedPermissionGivesTheSystemTextAndOnLinuxTheDialoutFix) {
    // A device file this user may not open. Root bypasses permission checks, so the open runs in
    // a child process that has given root up; an ordinary user is refused by the mode alone.
    std::string path = (std::filesystem::temp_directory_path() / "q47-denied-XXXXXX").string();
    const int file = ::mkstemp(path.data());
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        const gid_t nobody = 65534;
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(77);
        std::string text = "opened";
        try {
            open_os_port(path, PortSettings{});
        } catch (const Error& e) {
            text = e.what();
        }
        const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t k; (k = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, k);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "could not give up root to be refused access";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::string expected = "could not open " + path + ": Permission denied";
#if defined(__linux__)
    expected +=
        " (add your user to the 'dialout' group: sudo usermod -aG dialout $USER, then log in "
        "again)";
#endif
    EXPECT_EQ(text, expected);
}

TEST(OpenFailureReason, OnlyARefusedPermissionOnADialoutSystemGetsTheGroupHint) {
    const std::string hint =
        " (add your user to the 'dialout' group: sudo usermod -aG dialout $USER, then log in "
        "again)";
    struct Case {
        const char* os_text;
        bool permission_denied;
        bool dialout_system;
        std::string expected;
    };
    const Case cases[] = {
        {"Permission denied", true, true, "Permission denied" + hint},
        {"Permission denied", true, false, "Permission denied"},  // macOS: no group to join
        {"Device or resource busy", false, true, "Device or resource busy"},
        {"No such file or directory", false, false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os_text);
        EXPECT_EQ(open_failure_reason(c.os_text, c.permission_denied, c.dialout_system),
                  c.expected);
    }
    EXPECT_STREQ(
        open_error("/dev/ttyUSB0", open_failure_reason("Permission denied", true, true)).what(),
        ("could not open /dev/ttyUSB0: Permission denied" + hint).c_str());
}

#if defined(__linux__)

TEST(PortListLinux, ListsDeviceBackedTtysWithAUartSorted) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "q47-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path devices = root / "devices";
    const fs::path tty = root / "class_tty";
    fs::create_directories(devices);
    fs::create_directories(tty);

    // name -> has a device link, contents of its type file ("" = no type file)
    struct Entry {
        const char* name;
        bool device;
        const char* type;
    };
    const Entry entries[] = {
        {"ttyUSB0", true, ""},   {"ttyACM0", true, ""},  {"tty1", false, ""},
        {"ptmx", false, ""},     {"ttyS0", true, "0\n"}, {"ttyS1", true, "4\n"},
        {"ttyS10", true, "0\n"}, {"ttyUSB1", true, ""},
    };
    for (const auto& entry : entries) {
        // As in the real tree, each class entry is a link to the tty's directory elsewhere.
        const fs::path dir = devices / entry.name;
        fs::create_directories(dir);
        if (entry.device) fs::create_directory_symlink(devices, dir / "device");
        if (*entry.type) std::ofstream(dir / "type") << entry.type;
        fs::create_directory_symlink(dir, tty / entry.name);
    }

    EXPECT_EQ(
        list_ports_in_sysfs(tty.string()),
        (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_TRUE(list_ports_in_sysfs((root / "absent").string()).empty());
    fs::remove_all(root);
}

// Identities from a made-up tree laid out as the kernel lays it out: a USB serial converter's tty
// under its interface under its device, a CDC ACM tty whose device is the interface itself, and a
// built-in UART with no USB device above it.
TEST(PortListLinux, IdentitiesComeFromTheUsbDeviceAboveTheTty) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "q47-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path usb = root / "devices/pci0000:00/usb1";
    const fs::path tty = root / "class_tty";
    const fs::path dev = root / "dev";
    const fs::path by_id = dev / "serial/by-id";
    fs::create_directories(tty);
    fs::create_directories(by_id);
    auto attribute = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    auto tty_entry = [&](const std::string& name, const fs::path& device) {
        fs::create_directories(root / "ttys" / name);
        fs::create_directory_symlink(device, root / "ttys" / name / "device");
        fs::create_directory_symlink(root / "ttys" / name, tty / name);
        std::ofstream(dev / name) << "";
    };
    // FTDI converter: usb1/1-1 (device), 1-1:1.0 (interface), ttyUSB0 (the driver's port).
    attribute(usb / "1-1/idVendor", "0403");
    attribute(usb / "1-1/idProduct", "6001");
    attribute(usb / "1-1/serial", "A50285BI");
    attribute(usb / "1-1/manufacturer", "FTDI");
    attribute(usb / "1-1/product", "FT232R USB UART");
    attribute(usb / "1-1/1-1:1.0/bInterfaceNumber", "00");
    fs::create_directories(usb / "1-1/1-1:1.0/ttyUSB0");
    tty_entry("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0");
    fs::create_symlink("../../ttyUSB0", by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // CDC ACM board without a serial number, on its second interface.
    attribute(usb / "1-2/idVendor", "2341");
    attribute(usb / "1-2/idProduct", "0043");
    attribute(usb / "1-2/1-2:1.1/bInterfaceNumber", "01");
    tty_entry("ttyACM0", usb / "1-2/1-2:1.1");
    // A UART on the mainboard.
    fs::create_directories(root / "devices/platform/serial8250");
    tty_entry("ttyS1", root / "devices/platform/serial8250");

    auto info = [&](const fs::path& device) {
        return port_info_in_sysfs(tty.string(), by_id.string(), device.string());
    };
    const PortInfo ftdi = info(dev / "ttyUSB0");
    EXPECT_EQ(ftdi.name, (dev / "ttyUSB0").string());
    EXPECT_EQ(ftdi.vendor_id, 0x0403);
    EXPECT_EQ(ftdi.product_id, 0x6001);
    EXPECT_EQ(ftdi.serial_number, "A50285BI");
    EXPECT_EQ(ftdi.interface_number, "00");
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.by_id, (by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
    // Named by its by-id link, the port is the same device.
    const PortInfo linked = info(by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(linked.name, (by_id / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
    EXPECT_TRUE(same_usb_device(ftdi, linked));

    const PortInfo acm = info(dev / "ttyACM0");
    EXPECT_EQ(acm.vendor_id, 0x2341);
    EXPECT_EQ(acm.product_id, 0x0043);
    EXPECT_EQ(acm.serial_number, "");
    EXPECT_EQ(acm.interface_number, "01");
    EXPECT_EQ(acm.by_id, "");
    EXPECT_FALSE(same_usb_device(ftdi, acm));

    for (const fs::path& plain : {dev / "ttyS1", fs::path("/dev/pts/7")}) {
        const PortInfo p = info(plain);
        EXPECT_EQ(p.name, plain.string());
        EXPECT_FALSE(p.has_usb_identity());
        EXPECT_FALSE(same_usb_device(p, p));  // no identity matches nothing, not even itself
    }
    fs::remove_all(root);
}

#endif

}  // namespace
}  // namespace q47

#endif
