#include "MIDIEvent.h"

#include "MIDIDevices.h"

#include <cstring>

namespace {
std::uint8_t statusByte(std::uint8_t nibble, std::uint8_t channel)
{
    return static_cast<std::uint8_t>((nibble << 4) | (channel & 0x0F));
}

// Data bytes are kept as the file has them; some writers put 0xCC or 0xFF there.
// Only the low seven bits are MIDI data, and a byte with the top bit set would be
// read by a device as a status.
std::uint8_t dataByte(std::uint8_t value)
{
    return value & 0x7F;
}

void sendShortEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, const SteadyTime* when)
{
    MIDIDevices& devices = *MIDIDevices::instance();
    if (when)
        devices.sendShortAt(*when, status, dataByte(data1), dataByte(data2));
    else
        devices.sendShort(status, dataByte(data1), dataByte(data2));
}
}

void MIDINote::send(std::uint8_t*, const SteadyTime* when) const
{
    sendShortEvent(statusByte(status, channel), data1, data2, when);
}

void MIDIChanDouble::send(std::uint8_t*, const SteadyTime* when) const
{
    sendShortEvent(statusByte(status, channel), data1, data2, when);
}

void MIDIChanSingle::send(std::uint8_t*, const SteadyTime* when) const
{
    sendShortEvent(statusByte(status, channel), data1, 0, when);
}

void MIDISystem::send(std::uint8_t* workBuffer, const SteadyTime* when) const
{
    // Without the song's work buffer (prepareForPlay not called) there is no
    // room to build the message, so it is skipped rather than written anywhere.
    if (workBuffer == nullptr || length < 0)
        return;
    std::uint32_t size = 0;
    if (status == 0xF0)
        workBuffer[size++] = 0xF0;
    if (length > 0)
        std::memcpy(workBuffer + size, data, static_cast<std::size_t>(length));
    size += static_cast<std::uint32_t>(length);
    if (when)
        MIDIDevices::instance()->sendLongAt(*when, workBuffer, size);
    else
        MIDIDevices::instance()->sendLong(workBuffer, size);
}
