// Fuzzes the bootloader client (entering the bootloader, erase and program, read-back and
// compare, Go) against a port whose reads return fuzzed bytes in fuzzed chunk sizes, in virtual
// time. Whatever the port says, each step must end with success or one of its own messages, and
// within its deadlines: the virtual clock may not pass the sum of the waits the step can make plus
// a margin, and no loop may spin without time passing. Either fault aborts, so libFuzzer reports
// it with the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "fuzz_check.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/serial_port.h"

namespace {

using namespace q47;

// What the ports read from, shared by every handle opened on it (the force path reopens the port
// at another speed), with the time budget every call is held to.
struct Script {
    VirtualClock clock;
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    double start = 0;
    double budget = 0;
    long calls_without_time = 0;
    double last_time = 0;

    // Each port call checks the budget and that time passes at least every so many calls: any
    // loop that reads, writes or waits forever trips one of the two.
    void tick() {
        const double now = clock.now();
        if (now - start > budget)
            fuzz::fail("virtual time " + std::to_string(now - start) + " s over the budget of " +
                       std::to_string(budget) + " s");
        if (now == last_time) {
            if (++calls_without_time > 200000) fuzz::fail("port calls without time passing");
        } else {
            calls_without_time = 0;
            last_time = now;
        }
    }
};

// A read takes one control byte from the script: 0xFE fails the port, 0xFF delivers all n bytes
// asked for (or what is left), any other value k delivers min(k, n) bytes. A read that delivers
// fewer than n bytes lasts the serial time-out, as a real port's does. An exhausted script reads
// nothing, each read costing the time-out.
class FuzzPort : public SerialPort {
  public:
    FuzzPort(std::shared_ptr<Script> script, int baud) : script_(std::move(script)), baud_(baud) {}

    Bytes read(std::size_t n) override {
        Script& s = *script_;
        s.tick();
        Bytes out;
        if (s.pos < s.bytes.size()) {
            const std::uint8_t control = s.bytes[s.pos++];
            if (control == 0xFE) throw Error("read failed on FUZZ: Input/output error");
            const std::size_t want = control == 0xFF ? n : std::min<std::size_t>(control, n);
            const std::size_t take = std::min(want, s.bytes.size() - s.pos);
            out.assign(s.bytes.begin() + static_cast<long>(s.pos),
                       s.bytes.begin() + static_cast<long>(s.pos + take));
            s.pos += take;
        }
        if (out.size() < n) s.clock.sleep(SERIAL_TIMEOUT);
        return out;
    }
    // Nothing is ever waiting before a request: the script answers reads only.
    Bytes read_pending() override {
        script_->tick();
        return {};
    }
    void write(const Bytes&) override { script_->tick(); }
    void flush() override { script_->tick(); }
    void reset_input_buffer() override { script_->tick(); }
    void reset_output_buffer() override { script_->tick(); }
    void close() override { open_ = false; }
    void set_baudrate(int baud) override {
        script_->tick();
        baud_ = baud;
    }
    bool is_open() const override { return open_; }
    int baudrate() const override { return baud_; }
    std::string name() const override { return "FUZZ"; }

  private:
    std::shared_ptr<Script> script_;
    int baud_;
    bool open_ = true;
};

class FuzzFacility : public PortFacility {
  public:
    explicit FuzzFacility(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::vector<std::string> list_ports() override { return {"FUZZ"}; }
    std::unique_ptr<SerialPort> open(const std::string&, const PortSettings& s) override {
        return std::make_unique<FuzzPort>(script_, s.baudrate);
    }

  private:
    std::shared_ptr<Script> script_;
};

// The longest each step can wait, by its own deadlines. A wait may overrun its deadline by the one
// read and poll pause in progress when it passes; WAIT_MARGIN covers that generously.
constexpr double WAIT_MARGIN = 0.25;
double wait_budget(double timeout) {
    return timeout + WAIT_MARGIN;
}
double command_budget() {
    return wait_budget(BOOTLOADER_COMMAND_ACK_TIMEOUT);
}
double address_budget() {
    return wait_budget(BOOTLOADER_ADDRESS_ACK_TIMEOUT);
}
std::size_t blocks_of(std::size_t filled) {
    return (filled + BOOTLOADER_BLOCK_SIZE - 1) / BOOTLOADER_BLOCK_SIZE;
}
double upload_budget(std::size_t filled) {
    const double attempt = command_budget() + address_budget() +
                           wait_budget(BOOTLOADER_DATA_ACK_TIMEOUT) + BOOTLOADER_RETRY_PAUSE;
    return command_budget() + wait_budget(BOOTLOADER_ERASE_ACK_TIMEOUT) +
           static_cast<double>(blocks_of(filled)) *
               (BOOTLOADER_BLOCK_ATTEMPTS * attempt + BOOTLOADER_BLOCK_PAUSE);
}
double verify_budget(std::size_t filled) {
    return static_cast<double>(blocks_of(filled)) *
           (command_budget() + address_budget() + wait_budget(BOOTLOADER_READ_ACK_TIMEOUT) +
            wait_budget(BOOTLOADER_READ_TIMEOUT));
}
double go_budget() {
    return command_budget() + address_budget();
}
double enter_budget(bool force) {
    if (force) return FORCE_SYNC_WINDOW + wait_budget(FORCE_SYNC_ACK_TIMEOUT) + SYNC_RETRY_PAUSE;
    return wait_budget(RESET_ACK_WINDOW) + REBOOT_COUNTDOWN_STEPS * REBOOT_COUNTDOWN_STEP +
           wait_budget(FIRST_SYNC_ACK_TIMEOUT) + SYNC_RETRY_WINDOW +
           wait_budget(SYNC_RETRY_ACK_TIMEOUT) + SYNC_RETRY_PAUSE;
}

// The messages the client fails with (by their fixed beginnings), and the port's own failure.
bool known_message(const std::string& m) {
    static const char* const starts[] = {
        "Bootloader command 0x",
        "Address 0x",
        "Flash erase command not acknowledged",
        "Program bytes not acknowledged at 0x",
        "Failed to program block at 0x",
        "Verify request not acknowledged at 0x",
        "Expected 256 bytes, received ",
        "The uploaded program does not match the firmware.",
        "Reset-for-upload acknowledgement mismatch. Expected ",
        "Bootloader sync 0x7F not acknowledged after reset-for-upload command and countdown.",
        "Force upload bootloader sync failed on ",
        "The compass is in its bootloader",
        "read failed on FUZZ: Input/output error",
    };
    for (const char* s : starts)
        if (m.rfind(s, 0) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int op = in.ConsumeIntegralInRange(0, 5);
    const std::size_t image_size = in.ConsumeIntegralInRange<std::size_t>(1, 700);
    const bool force_fast = in.ConsumeBool();

    auto script = std::make_shared<Script>();
    script->bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    FuzzFacility facility(script);
    Log log;
    Link link(facility, script->clock, log);
    link.set_ser(link.open_serial("FUZZ", APP_BAUDRATE));
    link.set_connected_port_name("FUZZ");

    Bytes image(image_size);
    for (std::size_t i = 0; i < image_size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes filled = filled_firmware_image(image);
    FUZZ_CHECK(filled.size() % 4 == 0 && filled.size() - image.size() < 4);

    const int force_baud = force_fast ? FORCE_UPLOAD_RF_BAUDRATE : FORCE_UPLOAD_IR_BAUDRATE;
    double budget = 1.0;  // for the whole run: rounding and the steps' own short pauses
    switch (op) {
        case 0: budget += upload_budget(filled.size()); break;
        case 1: budget += verify_budget(filled.size()); break;
        case 2: budget += go_budget(); break;
        case 3: budget += enter_budget(false); break;
        case 4: budget += enter_budget(true); break;
        default:
            budget += enter_budget(false) + upload_budget(filled.size()) +
                      verify_budget(filled.size()) + go_budget();
    }
    script->start = script->clock.now();
    script->last_time = script->start;
    script->budget = budget;

    std::string error;
    const bool ok = fuzz::succeeds(
        [&] {
            switch (op) {
                case 0: FUZZ_CHECK(firmware_upload_chunks(link, image) == filled); break;
                case 1: firmware_verify_chunks(link, filled); break;
                case 2: bootloader_go(link); break;
                case 3: enter_bootloader_mode(link, false, force_baud); break;
                case 4: enter_bootloader_mode(link, true, force_baud); break;
                default:
                    enter_bootloader_mode(link, false, force_baud);
                    FUZZ_CHECK(firmware_upload_chunks(link, image) == filled);
                    firmware_verify_chunks(link, filled);
                    bootloader_go(link);
            }
        },
        [&](const std::string& e) { error = e; });
    if (!ok && !known_message(error)) fuzz::fail("unexpected failure message: " + error);
    const double elapsed = script->clock.now() - script->start;
    if (elapsed > budget)
        fuzz::fail("took " + std::to_string(elapsed) + " s of virtual time, budget " +
                   std::to_string(budget) + " s");
    // The force path at the other speed leaves the Link on a port opened at that speed.
    if (op == 4 && ok) FUZZ_CHECK(link.ser()->baudrate() == force_baud);
    return 0;
}
