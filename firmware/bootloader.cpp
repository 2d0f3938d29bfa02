// The AN3155 host: frames, acknowledgement waits, erase, block writes with retries, read-back and
// Go. Each operation takes the port lock, so a run that already holds it keeps the port throughout.
#include "firmware/bootloader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include "firmware/event_calls.h"
#include "link/error.h"

namespace q47 {

namespace {

using detail::notify;

// The returned pointer shares ownership, so the port object outlives the caller's operation. Each
// operation calls this anew, so a port closed during a run is noticed at the next step.
std::shared_ptr<SerialPort> open_port(Link& link) {
    auto port = link.ser();
    if (!port || !port->is_open()) throw Error("Serial port is not open");
    return port;
}

// 10 + floor(sent / total * 90), the division done first in double precision, at most 100.
int upload_percent(std::size_t sent, std::size_t total) {
    // With 256 of 1000 bytes sent, 0.256 * 90 is 23.04, which gives 33. The base of 10 continues
    // from the value reported after the erase. The total must not be zero, which holds inside the
    // upload loop.
    const double ratio = static_cast<double>(sent) / static_cast<double>(total);
    return std::min(100, 10 + static_cast<int>(std::floor(ratio * 90)));
}

// Between blocks, the one place where a run may end without leaving a command half sent: the
// bootloader stays synchronised and waits for its next command.
void stop_if_requested(Link& link, const char* phase, std::uint32_t address, bool erased) {
    // With `erased` false the message leaves out the phase and address, but the exception still
    // carries the address. The throw leaves the upload or verify loop at once.
    if (!link.stop_requested()) return;
    const std::string message =
        erased ? "Firmware update stopped at 0x" + hex8(address) + " while " + phase
               : std::string("Firmware update stopped before the flash was erased");
    link.log(message);
    throw FirmwareStopped(message, address, erased);
}

// Unlike upload_percent this starts from 0: 256 of 1000 bytes gives 25. The total must not be zero
// here either.
int verify_percent(std::size_t done, std::size_t total) {
    const double ratio = static_cast<double>(done) / static_cast<double>(total);
    return static_cast<int>(std::floor(ratio * 100));
}

void program_block(Link& link, std::uint32_t address, const Bytes& frame,
                   const FirmwareUpdateEvents& events) {
    // Only the clearing of old input may fail without ending the attempt; an error from the steps
    // below goes to the caller, which repeats the whole block from the write command.
    try {
        open_port(link)->reset_input_buffer();
    } catch (const std::exception& e) {
        // Stale input only matters if it holds a stray ACK; the wait below skips other bytes.
        detail::note_if_gone(events, e);
    }
    bootloader_send_command(link, BOOTLOADER_CMD_WRITE);
    bootloader_send_address(link, address);
    bootloader_send(link, frame);
    if (!bootloader_wait_ack(link, BOOTLOADER_DATA_ACK_TIMEOUT))
        throw Error("Program bytes not acknowledged at 0x" + hex8(address));
}

}  // namespace

// Bytes other than ACK and NACK are logged and skipped. Callers may already hold the port lock
// when they come here, so the mutex has to be recursive.
BootloaderAnswer bootloader_wait_answer(Link& link, double timeout) {
    std::lock_guard lock(link.port_mutex());
    auto port = open_port(link);
    Clock& clock = link.clock();
    // The deadline is set once, so skipped bytes do not extend the wait. A timeout of zero reads
    // nothing and returns none.
    const double deadline = clock.now() + timeout;
    while (clock.now() < deadline) {
        const Bytes got = port->read(1);
        if (got.empty()) {
            clock.sleep(BOOTLOADER_POLL_PAUSE);
            continue;
        }
        link.log("Bootloader RX: 0x" + hex2(got[0]));
        if (got[0] == BOOTLOADER_ACK) return BootloaderAnswer::ack;
        if (got[0] == BOOTLOADER_NACK) return BootloaderAnswer::nack;
    }
    return BootloaderAnswer::none;
}

// A NACK and a timeout both give false; a caller that must tell them apart needs
// bootloader_wait_answer.
bool bootloader_wait_ack(Link& link, double timeout) {
    return bootloader_wait_answer(link, timeout) == BootloaderAnswer::ack;
}

void bootloader_send(Link& link, const Bytes& data) {
    std::lock_guard lock(link.port_mutex());
    auto port = open_port(link);
    port->write(data);
    port->flush();
    link.log("Bootloader TX: " + hex_bytes(data));
}

// The second byte is the complement that lets the bootloader check the first: 0x31 goes out as
// 0x31 0xCE. The lock spans sending and waiting, so no other thread holding to it can take the
// acknowledgement.
void bootloader_send_command(Link& link, std::uint8_t command) {
    std::lock_guard lock(link.port_mutex());
    bootloader_send(link, {command, static_cast<std::uint8_t>(command ^ 0xFF)});
    if (!bootloader_wait_ack(link, BOOTLOADER_COMMAND_ACK_TIMEOUT))
        throw Error("Bootloader command 0x" + hex2(command) + " not acknowledged");
}

// The address goes out with its highest byte first, followed by the XOR of its four bytes:
// 0x08000100 becomes 08 00 01 00 09.
void bootloader_send_address(Link& link, std::uint32_t address) {
    std::lock_guard lock(link.port_mutex());
    Bytes frame{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    frame.push_back(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
    bootloader_send(link, frame);
    if (!bootloader_wait_ack(link, BOOTLOADER_ADDRESS_ACK_TIMEOUT))
        throw Error("Address 0x" + hex8(address) + " not acknowledged");
}

Bytes bootloader_read_exact(Link& link, std::size_t count, double timeout) {
    std::lock_guard lock(link.port_mutex());
    auto port = open_port(link);
    Clock& clock = link.clock();
    const double deadline = clock.now() + timeout;
    Bytes collected;
    collected.reserve(count);
    while (collected.size() < count && clock.now() < deadline) {
        // Asks only for what is still missing: after 100 of 256 bytes, the next read asks for 156.
        const Bytes got = port->read(count - collected.size());
        if (got.empty()) {
            clock.sleep(BOOTLOADER_POLL_PAUSE);
            continue;
        }
        collected.insert(collected.end(), got.begin(), got.end());
    }
    // A short answer is an error, and the bytes that did arrive are dropped with it.
    if (collected.size() != count)
        throw Error("Expected " + std::to_string(count) + " bytes, received " +
                    std::to_string(collected.size()) + " bytes");
    return collected;
}

// The bootloader writes whole 32-bit words, so the end is padded with zeros: 641 bytes become 644.
// An empty image stays empty.
Bytes filled_firmware_image(const Bytes& image) {
    Bytes filled = image;
    while (filled.size() % 4 != 0) filled.push_back(0x00);
    return filled;
}

// Returns the padded image, which is what the flash then holds and what firmware_verify_chunks has
// to compare with.
Bytes firmware_upload_chunks(Link& link, const Bytes& image, const FirmwareUpdateEvents& events) {
    std::lock_guard lock(link.port_mutex());
    const Bytes filled = filled_firmware_image(image);
    const std::size_t total = filled.size();

    notify(events.transfer_progress, FirmwarePhase::erase, std::size_t{0}, std::size_t{0});
    // This is the last point where a stop leaves the old program in place, hence `erased` is
    // false; later checks pass true.
    stop_if_requested(link, "erasing", BOOTLOADER_BASE, false);
    bootloader_send_command(link, BOOTLOADER_CMD_ERASE);
    // 0xFF asks for the whole flash to be erased, and 0x00 is its complement.
    bootloader_send(link, {0xFF, 0x00});
    if (!bootloader_wait_ack(link, BOOTLOADER_ERASE_ACK_TIMEOUT))
        throw Error("Flash erase command not acknowledged");
    notify(events.upload_progress, 10);
    notify(events.transfer_progress, FirmwarePhase::program, std::size_t{0}, total);

    std::uint32_t address = BOOTLOADER_BASE;
    std::size_t sent = 0;
    while (sent < total) {
        stop_if_requested(link, "programming", address, true);
        const std::size_t n = std::min(BOOTLOADER_BLOCK_SIZE, total - sent);
        Bytes frame;
        frame.reserve(n + 2);
        // The frame starts with the byte count less one and ends with the XOR of that count and
        // the data. A block of 256 bytes sends 255; n is at least 1 here, so the subtraction
        // cannot wrap.
        std::uint8_t check = static_cast<std::uint8_t>(n - 1);
        frame.push_back(check);
        for (std::size_t i = 0; i < n; ++i) {
            frame.push_back(filled[sent + i]);
            check ^= filled[sent + i];
        }
        frame.push_back(check);

        bool programmed = false;
        // Each attempt sends the same frame to the same address. A stop request is not looked at
        // between attempts, only before the next block.
        for (int attempt = 1; attempt <= BOOTLOADER_BLOCK_ATTEMPTS && !programmed; ++attempt) {
            link.log("Programming block at 0x" + hex8(address) + ", attempt " +
                     std::to_string(attempt));
            try {
                program_block(link, address, frame, events);
                programmed = true;
            } catch (const std::exception& e) {
                detail::note_if_gone(events, e);
                link.log("Block write retry needed at 0x" + hex8(address) + ": " + e.what());
                link.clock().sleep(BOOTLOADER_RETRY_PAUSE);
            }
        }
        // By now the flash is erased and holds at most the earlier blocks, so the error ends the
        // upload.
        if (!programmed)
            throw Error("Failed to program block at 0x" + hex8(address) + " after retries");

        sent += n;
        // The address moves a whole block even after a shorter last one; that is harmless, as the
        // loop then ends.
        address += static_cast<std::uint32_t>(BOOTLOADER_BLOCK_SIZE);
        notify(events.upload_progress, upload_percent(sent, total));
        notify(events.transfer_progress, FirmwarePhase::program, sent, total);
        link.clock().sleep(BOOTLOADER_BLOCK_PAUSE);
    }
    return filled;
}

void firmware_verify_chunks(Link& link, const Bytes& filled_image,
                            const FirmwareUpdateEvents& events) {
    std::lock_guard lock(link.port_mutex());
    const std::size_t total = filled_image.size();
    notify(events.transfer_progress, FirmwarePhase::verify, std::size_t{0}, total);

    std::uint32_t address = BOOTLOADER_BASE;
    Bytes received;
    // Whole blocks are read, so the last one can go past the image: for 644 bytes, 768 are
    // received. The extra block in the reserve covers this.
    received.reserve(total + BOOTLOADER_BLOCK_SIZE);
    while (received.size() < total) {
        stop_if_requested(link, "verifying", address, true);
        bootloader_send_command(link, BOOTLOADER_CMD_READ);
        bootloader_send_address(link, address);
        // Every request asks for a whole block (255 and its complement), the last one too.
        bootloader_send(link, {0xFF, 0x00});
        if (!bootloader_wait_ack(link, BOOTLOADER_READ_ACK_TIMEOUT))
            throw Error("Verify request not acknowledged at 0x" + hex8(address));
        const Bytes block = bootloader_read_exact(link, BOOTLOADER_BLOCK_SIZE);
        received.insert(received.end(), block.begin(), block.end());
        address += static_cast<std::uint32_t>(BOOTLOADER_BLOCK_SIZE);

        // Capped so that the surplus of the last block does not push the progress past the total.
        const std::size_t done = std::min(received.size(), total);
        notify(events.verify_progress, verify_percent(done, total));
        notify(events.transfer_progress, FirmwarePhase::verify, done, total);
        detail::update_status(link, events,
                              "Verifying firmware... " + std::to_string(done) + "/" +
                                  std::to_string(total) + " bytes");
    }
    // The comparison runs once, after all blocks are read, and covers only the image's length; the
    // surplus bytes are ignored. The loop ensures that `received` is at least that long.
    if (!std::equal(filled_image.begin(), filled_image.end(), received.begin()))
        throw Error("The uploaded program does not match the firmware.");
}

// Returns once the address is acknowledged. The bootloader then jumps to the program there, so
// this has to be the last command of a run.
void bootloader_go(Link& link, std::uint32_t address) {
    std::lock_guard lock(link.port_mutex());
    bootloader_send_command(link, BOOTLOADER_CMD_GO);
    bootloader_send_address(link, address);
}

}  // namespace q47
