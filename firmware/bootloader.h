// Host side of the STM32 system-memory bootloader's USART protocol (AN3155), the subset a
// firmware update needs: acknowledgement waits, commands and addresses, Erase (global), Write
// Memory, Read Memory and Go, in 256-byte blocks from the start of flash. Every operation works on
// the Link's current port at whatever speed it is open at, takes the port lock, logs each frame
// sent and each byte received while waiting, and fails with Error carrying the user-visible text.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "firmware/update_events.h"
#include "link/bytes.h"
#include "link/error.h"
#include "link/link.h"

namespace q47 {

inline constexpr std::uint32_t BOOTLOADER_BASE = 0x08000000;
inline constexpr std::uint8_t BOOTLOADER_SYNC = 0x7F;
inline constexpr std::uint8_t BOOTLOADER_ACK = 0x79;
inline constexpr std::uint8_t BOOTLOADER_NACK = 0x1F;

inline constexpr std::uint8_t BOOTLOADER_CMD_GO = 0x21;
inline constexpr std::uint8_t BOOTLOADER_CMD_READ = 0x11;
inline constexpr std::uint8_t BOOTLOADER_CMD_WRITE = 0x31;
inline constexpr std::uint8_t BOOTLOADER_CMD_ERASE = 0x43;

inline constexpr std::size_t BOOTLOADER_BLOCK_SIZE = 256;
inline constexpr int BOOTLOADER_BLOCK_ATTEMPTS = 3;

// Waits, in seconds.
inline constexpr double BOOTLOADER_ACK_TIMEOUT = 1.0;
inline constexpr double BOOTLOADER_COMMAND_ACK_TIMEOUT = 1.5;
inline constexpr double BOOTLOADER_ADDRESS_ACK_TIMEOUT = 1.5;
inline constexpr double BOOTLOADER_ERASE_ACK_TIMEOUT = 5.0;
inline constexpr double BOOTLOADER_DATA_ACK_TIMEOUT = 2.0;
inline constexpr double BOOTLOADER_READ_ACK_TIMEOUT = 2.0;
inline constexpr double BOOTLOADER_READ_TIMEOUT = 3.0;
inline constexpr double BOOTLOADER_POLL_PAUSE = 0.002;
inline constexpr double BOOTLOADER_RETRY_PAUSE = 0.05;
inline constexpr double BOOTLOADER_BLOCK_PAUSE = 0.01;

enum class BootloaderAnswer { ack, nack, none };

// The first ACK or NACK within the time-out, or none. Other bytes are logged and skipped.
BootloaderAnswer bootloader_wait_answer(Link& link, double timeout = BOOTLOADER_ACK_TIMEOUT);
// True on ACK; false on NACK (at once) or when the time-out passes. Other bytes are logged and
// skipped.
bool bootloader_wait_ack(Link& link, double timeout = BOOTLOADER_ACK_TIMEOUT);

// A stop request (Link::request_stop) ended the erase, programming or read-back at a block
// boundary. address: the flash address of the first block not done (BOOTLOADER_BASE before and
// right after the erase); erased: whether the erase had been acknowledged.
class FirmwareStopped : public Stopped {
  public:
    FirmwareStopped(const std::string& message, std::uint32_t address, bool erased)
        : Stopped(message), address_(address), erased_(erased) {}
    std::uint32_t address() const { return address_; }
    bool erased() const { return erased_; }

  private:
    std::uint32_t address_;
    bool erased_;
};
// Writes, flushes, then logs "Bootloader TX: ..".
void bootloader_send(Link& link, const Bytes& data);
// The command and its complement; fails with "Bootloader command 0x{cc} not acknowledged".
void bootloader_send_command(Link& link, std::uint8_t command);
// Four bytes MSB first and their XOR; fails with "Address 0x{aaaaaaaa} not acknowledged".
void bootloader_send_address(Link& link, std::uint32_t address);
// Exactly count bytes within the time-out, else "Expected {count} bytes, received {n} bytes".
Bytes bootloader_read_exact(Link& link, std::size_t count,
                            double timeout = BOOTLOADER_READ_TIMEOUT);

// The image with zero bytes appended to a multiple of 4: what is programmed and compared.
Bytes filled_firmware_image(const Bytes& image);

// Global erase, then the filled image in 256-byte blocks with up to three attempts each. Reports
// upload_progress (10, then per block) and transfer_progress. Returns the filled image. A stop
// request is honoured before the erase and before each block: FirmwareStopped.
Bytes firmware_upload_chunks(Link& link, const Bytes& image,
                             const FirmwareUpdateEvents& events = {});
// Reads the flash back in 256-byte blocks and compares it with the filled image. Reports
// verify_progress, update_status "Verifying firmware... {done}/{total} bytes" and
// transfer_progress. Fails with "The uploaded program does not match the firmware." A stop
// request is honoured before each block: FirmwareStopped.
void firmware_verify_chunks(Link& link, const Bytes& filled_image,
                            const FirmwareUpdateEvents& events = {});
// Go: the command, then the address; nothing is awaited after the address's ACK.
void bootloader_go(Link& link, std::uint32_t address = BOOTLOADER_BASE);

}  // namespace q47
