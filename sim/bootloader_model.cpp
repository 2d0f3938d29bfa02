// The AN3155 bootloader as a byte-driven state machine: every byte from the host moves it one
// step, so commands may arrive in any pieces. Each command starts with its byte and complement;
// multi-byte fields (address, counts, data) are collected in field_ and judged when complete.
#include "sim/bootloader_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "link/error.h"

namespace q47::sim {

namespace {

constexpr std::uint32_t FLASH_END = FLASH_BASE + static_cast<std::uint32_t>(FLASH_SIZE);
constexpr std::size_t PAGE_COUNT = FLASH_SIZE / FLASH_PAGE_SIZE;

// The commands this bootloader lists in its Get reply, in the order a real one lists them.
constexpr std::array<std::uint8_t, 7> SUPPORTED = {
    BL_GET, BL_GET_VERSION, BL_GET_ID, BL_READ_MEMORY, BL_GO, BL_WRITE_MEMORY, BL_ERASE};

std::uint8_t xor_of(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < to; ++i) x ^= bytes[i];
    return x;
}

bool in_flash(std::uint32_t address, std::size_t length) {
    return address >= FLASH_BASE && address < FLASH_END && length <= FLASH_END - address;
}

}  // namespace

std::optional<std::pair<std::uint8_t, std::uint8_t>> find_flashed_version(const Bytes& image) {
    static constexpr char MARKER[] = "VersionNumber=";
    const std::size_t marker_size = std::strlen(MARKER);
    auto found = std::search(image.begin(), image.end(), MARKER, MARKER + marker_size);
    if (found == image.end()) return std::nullopt;
    const auto start = found + static_cast<std::ptrdiff_t>(marker_size);
    const auto end = start + std::min<std::ptrdiff_t>(5, image.end() - start);
    const std::string text(start, end);
    const auto point = text.find('.');
    if (point == std::string::npos) return std::nullopt;
    // Digits up to the point, then digits up to the end of the text or the first non-digit.
    auto number = [](const std::string& digits) -> std::optional<std::uint8_t> {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
            value > 255)
            return std::nullopt;
        return static_cast<std::uint8_t>(value);
    };
    std::string minor_text = text.substr(point + 1);
    minor_text.resize(std::min(minor_text.size(), minor_text.find_first_not_of("0123456789")));
    auto major = number(text.substr(0, point));
    auto minor = number(minor_text);
    if (!major || !minor) return std::nullopt;
    return std::make_pair(*major, *minor);
}

BootloaderModel::BootloaderModel() : flash_(FLASH_SIZE, FLASH_ERASED) {}

void BootloaderModel::restart() {
    state_ = State::wait_sync;
    deaf_ = false;
    sync_baudrate_ = 0;
    field_.clear();
}

void BootloaderModel::set_flash(const Bytes& image) {
    if (image.size() > FLASH_SIZE)
        throw Error("A flash image has at most " + std::to_string(FLASH_SIZE) + " bytes, not " +
                    std::to_string(image.size()));
    std::fill(flash_.begin(), flash_.end(), FLASH_ERASED);
    std::copy(image.begin(), image.end(), flash_.begin());
}

void BootloaderModel::nack(Bytes& out) {
    ++counters_.nacks;
    out.push_back(BL_NACK);
}

void BootloaderModel::refuse(Bytes& out) {
    nack(out);
    state_ = State::command;
    field_.clear();
}

bool BootloaderModel::receive(std::uint8_t byte, int baudrate, Faults& faults, Bytes& out) {
    if (faults.silent || deaf_) return false;
    if (state_ == State::wait_sync) {
        // The bootloader measures the speed on the synchronisation byte; anything else before it
        // is noise on the line, or, on a strict part, a wrong measurement it cannot recover from.
        if (byte == BL_SYNC) {
            ++counters_.syncs;
            sync_baudrate_ = baudrate;
            state_ = State::command;
            ack(out);
        } else if (faults.strict_speed_detection) {
            deaf_ = true;
        }
        return false;
    }
    // At another speed than the one measured, the UART sees only framing errors.
    if (baudrate != sync_baudrate_) return false;
    if (faults.strict_speed_detection && state_ == State::command && byte == BL_SYNC) {
        nack(out);  // synchronised already
        return false;
    }

    switch (state_) {
        case State::wait_sync:
            break;
        case State::command:
            // A second 0x7F lands here too: it is taken as a command byte, and the byte after
            // it (another 0x7F) is not its complement, so a repeated sync is answered NACK.
            command_ = byte;
            state_ = State::complement;
            break;
        case State::complement:
            if ((command_ ^ byte) != 0xFF) {
                refuse(out);
                break;
            }
            start_command(command_, out);
            break;
        case State::address:
            field_.push_back(byte);
            if (field_.size() == 5) return address_done(faults, out);
            break;
        case State::read_count:
            field_.push_back(byte);
            if (field_.size() == 2) read_done(faults, out);
            break;
        case State::write_count:
            field_.assign(1, byte);
            expected_ = 1 + (byte + 1u) + 1;  // N, the N + 1 data bytes, the checksum
            state_ = State::write_data;
            break;
        case State::write_data:
            field_.push_back(byte);
            if (field_.size() == expected_) write_done(faults, out);
            break;
        case State::erase_count:
            field_.assign(1, byte);
            if (byte == 0xFF) {
                state_ = State::erase_global_check;
            } else {
                expected_ = 1 + (byte + 1u) + 1;  // N, the N + 1 page numbers, the checksum
                state_ = State::erase_pages;
            }
            break;
        case State::erase_global_check:
            if (byte != 0x00) {
                refuse(out);
                break;
            }
            std::fill(flash_.begin(), flash_.end(), FLASH_ERASED);
            ++counters_.erases;
            ++counters_.global_erases;
            ack(out);
            state_ = State::command;
            break;
        case State::erase_pages:
            field_.push_back(byte);
            if (field_.size() == expected_) erase_pages_done(out);
            break;
    }
    return false;
}

void BootloaderModel::start_command(std::uint8_t command, Bytes& out) {
    field_.clear();
    switch (command) {
        case BL_GET:
            ++counters_.commands;
            ack(out);
            // N (bytes that follow, minus one), the protocol version, the commands, ACK.
            out.push_back(static_cast<std::uint8_t>(SUPPORTED.size()));
            out.push_back(BL_VERSION);
            out.insert(out.end(), SUPPORTED.begin(), SUPPORTED.end());
            ack(out);
            state_ = State::command;
            return;
        case BL_GET_VERSION:
            ++counters_.commands;
            ack(out);
            // The version and two option bytes (no read protection).
            out.insert(out.end(), {BL_VERSION, 0x00, 0x00});
            ack(out);
            state_ = State::command;
            return;
        case BL_GET_ID:
            ++counters_.commands;
            ack(out);
            out.insert(out.end(), {0x01, static_cast<std::uint8_t>(BL_PRODUCT_ID >> 8),
                                   static_cast<std::uint8_t>(BL_PRODUCT_ID & 0xFF)});
            ack(out);
            state_ = State::command;
            return;
        case BL_READ_MEMORY:
        case BL_WRITE_MEMORY:
        case BL_GO:
            ++counters_.commands;
            ack(out);
            state_ = State::address;
            return;
        case BL_ERASE:
            ++counters_.commands;
            ack(out);
            state_ = State::erase_count;
            return;
        default:
            refuse(out);  // a command this bootloader does not have
            return;
    }
}

bool BootloaderModel::address_done(Faults& /*faults*/, Bytes& out) {
    if (xor_of(field_, 0, 4) != field_[4]) {
        refuse(out);
        return false;
    }
    address_ = static_cast<std::uint32_t>(field_[0]) << 24 |
               static_cast<std::uint32_t>(field_[1]) << 16 |
               static_cast<std::uint32_t>(field_[2]) << 8 | field_[3];
    field_.clear();
    if (!in_flash(address_, 1)) {
        refuse(out);
        return false;
    }
    switch (command_) {
        case BL_READ_MEMORY:
            ack(out);
            state_ = State::read_count;
            return false;
        case BL_WRITE_MEMORY:
            // Flash is programmed in whole words.
            if (address_ % 4 != 0) {
                refuse(out);
                return false;
            }
            ack(out);
            state_ = State::write_count;
            return false;
        default:  // Go
            ack(out);
            state_ = State::command;
            return true;
    }
}

void BootloaderModel::read_done(Faults& faults, Bytes& out) {
    const std::uint8_t n = field_[0];
    if ((n ^ field_[1]) != 0xFF) {
        refuse(out);
        return;
    }
    const std::size_t length = n + 1u;
    if (!in_flash(address_, length)) {
        refuse(out);
        return;
    }
    ack(out);
    std::size_t send = length;
    if (auto shortened = faults.short_read.find(address_); shortened != faults.short_read.end())
        send = std::min(send, shortened->second);
    const std::size_t offset = address_ - FLASH_BASE;
    for (std::size_t i = 0; i < send; ++i) {
        std::uint8_t value = flash_[offset + i];
        if (auto wrong = faults.wrong_flash_byte.find(address_ + static_cast<std::uint32_t>(i));
            wrong != faults.wrong_flash_byte.end())
            value = wrong->second;
        out.push_back(value);
    }
    field_.clear();
    state_ = State::command;
}

void BootloaderModel::write_done(Faults& faults, Bytes& out) {
    const std::size_t length = field_[0] + 1u;
    // The checksum covers N and the data bytes.
    if (xor_of(field_, 0, field_.size() - 1) != field_.back() || length % 4 != 0 ||
        !in_flash(address_, length)) {
        refuse(out);
        return;
    }
    if (auto refused = faults.nack_write_data.find(address_);
        refused != faults.nack_write_data.end() && refused->second > 0) {
        if (refused->second != FAULT_ALWAYS) --refused->second;
        refuse(out);
        return;
    }
    const std::size_t offset = address_ - FLASH_BASE;
    // Flash cells can only be programmed from the erased state: writing a different value over a
    // programmed byte fails, as on the chip, and nothing of the block is stored.
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t now = flash_[offset + i];
        if (now != FLASH_ERASED && now != field_[1 + i]) {
            refuse(out);
            return;
        }
    }
    std::copy_n(field_.begin() + 1, length, flash_.begin() + static_cast<std::ptrdiff_t>(offset));
    ++counters_.blocks_written;
    ack(out);
    field_.clear();
    state_ = State::command;
}

void BootloaderModel::erase_pages_done(Bytes& out) {
    // The checksum covers N and the page numbers.
    if (xor_of(field_, 0, field_.size() - 1) != field_.back()) {
        refuse(out);
        return;
    }
    for (std::size_t i = 1; i + 1 < field_.size(); ++i) {
        if (field_[i] >= PAGE_COUNT) {
            refuse(out);
            return;
        }
    }
    for (std::size_t i = 1; i + 1 < field_.size(); ++i) {
        auto page = flash_.begin() + static_cast<std::ptrdiff_t>(field_[i] * FLASH_PAGE_SIZE);
        std::fill(page, page + FLASH_PAGE_SIZE, FLASH_ERASED);
    }
    ++counters_.erases;
    ack(out);
    field_.clear();
    state_ = State::command;
}

}  // namespace q47::sim
