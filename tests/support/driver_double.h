// A stand-in for the driver interface (platform/ftdi_driver.h) for tests.
//
// Every driver call is written to a log as one line, such as
// "FT_SetBaudRate(h0, 250000)" or "FT_Write(h0, 3: 81 7E 00)", and answered
// from a script the test sets up beforehand:
//  - per function, a queue of statuses; a call takes the next one, or FT_OK
//    when the queue is empty. A call that takes a failure does nothing else.
//  - a list of devices: serial number, description, type, id, the answer
//    of FT_Open for its index and the handle it hands out.
//  - received bytes for FT_Read, now or at a later time, and per-call read
//    and write steps.
// Handles print as "h<index>" for the handle of device <index>, "null",
// "ones" (all bits set), or as a pointer.
//
// Where the script says nothing, the double keeps the driver contract of
// platform/ftdi_driver.h like every backend (the contract suite runs against
// it): handles of devices that are not open are refused, a device opens once
// at a time, a read waits on the linked clock until its bytes have come or
// its time-out has passed, an unplugged device fails every call, texts end
// inside their buffers, RTS is released after each open. Its world is
// closed: a read without time-out ends at once when no byte is still to
// come. The devices share one receive queue.
//
// reset() puts everything back to an empty script and an empty log.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/ftdi_driver.h"

namespace driver_double {

struct Device {
    std::string serial;       // listed by index and matched by FT_OpenEx
    std::string description;  // matched by FT_OpenEx
    uint32_t type = 0;
    uint32_t id = 0x00010001;
    FT_STATUS open_status = FT_OK;  // FT_Open / FT_OpenEx answer for this device
    FT_HANDLE handle = nullptr;     // set by add_device to a handle of its own
    // A careless driver: texts fill the caller's buffer to the brim and go
    // without a terminator when they do not fit.
    bool unterminated_texts = false;
};

// One scripted FT_Read or FT_Write call: a failure status, or success with
// at most `limit` bytes moved at once.
struct Step {
    FT_STATUS status = FT_OK;
    uint32_t limit = UINT32_MAX;
};

void reset();

// ---- script ---------------------------------------------------------------
// Adds a device at the next index and returns it for further setting.
Device& add_device(const std::string& serial, const std::string& description = "Tarvo adapter");
Device& device(int index);
FT_HANDLE handle_of(int index);
// Makes FT_ListDevices report this count instead of the number of devices.
void set_device_count(uint32_t count);
// Statuses for the next calls of one function, e.g. fail("FT_Read", {4, 4}).
void fail(const std::string& function, std::vector<FT_STATUS> statuses);
// Bytes that FT_Read delivers, in order.
// feed: one answer of the far side, on its way until the host writes (it
// answers what the host sent) or waits for bytes with none left to take; so
// a purge before that leaves it alone. Each write lands one answer.
// feed_at: bytes that arrive when the linked clock reaches `at_us`.
void feed(const std::vector<uint8_t>& bytes);
void feed_at(uint64_t at_us, const std::vector<uint8_t>& bytes);
void read_steps(std::vector<Step> steps);
void write_steps(std::vector<Step> steps);
// Answers of FT_GetQueueStatus; without one it reports the bytes readable now.
void queue_counts(std::vector<uint32_t> counts);
void set_driver_version(uint32_t version);
void set_latency_read_back(uint8_t ms);
// Device `index` goes away: now, or when the linked clock reaches `at_us`.
void unplug(int index);
void unplug_at(int index, uint64_t at_us);

// ---- what happened --------------------------------------------------------
const std::vector<std::string>& log();
// Forgets the calls so far (after a test's own set-up), keeping the script.
void clear_log();
// The log lines of one function, in order.
std::vector<std::string> calls(const std::string& function);
int call_count(const std::string& function);
// Every byte accepted by FT_Write, in order.
const std::vector<uint8_t>& written();
// Bytes fed but not read yet.
size_t unread();
// Whether device `index` holds RTS asserted.
bool rts_asserted(int index);

}  // namespace driver_double
