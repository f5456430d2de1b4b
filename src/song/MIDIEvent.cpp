#include "MIDIEvent.h"

#include "MIDIDevices.h"

#include <cstring>

namespace {
std::uint8_t statusByte(std::uint8_t nibble, std::uint8_t channel)
{
    return static_cast<std::uint8_t>((nibble << 4) | (channel & 0x0F));
}
}

void MIDINote::send(std::uint8_t*) const
{
    MIDIDevices::instance()->sendShort(statusByte(status, channel), data1, data2);
}

void MIDIChanDouble::send(std::uint8_t*) const
{
    MIDIDevices::instance()->sendShort(statusByte(status, channel), data1, data2);
}

void MIDIChanSingle::send(std::uint8_t*) const
{
    MIDIDevices::instance()->sendShort(statusByte(status, channel), data1, 0);
}

void MIDISystem::send(std::uint8_t* workBuffer) const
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
    MIDIDevices::instance()->sendLong(workBuffer, size);
}
