#pragma once

// Builds Standard MIDI File images in code, for tests and fuzz seeds.
//
//   SmfTrack piano;
//   piano.name(0, "Piano").tempo(0, 500000).noteOn(0, 0, 60, 100).noteOff(480, 0, 60).end();
//   std::vector<std::uint8_t> image = SmfBuilder(1, 480).track(piano).build();
//
// Events take their delta time first. Nothing is checked: the builder writes
// exactly what it is told, so damaged files are as easy to make as good ones.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using SmfBytes = std::vector<std::uint8_t>;

// A variable-length quantity: 7 bits per byte, most significant group first.
// `minBytes` pads with leading 0x80 bytes (the same value written longer).
inline SmfBytes smfQuantity(std::uint32_t value, std::size_t minBytes = 1)
{
    SmfBytes groups;
    do {
        groups.push_back(static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    while (groups.size() < minBytes)
        groups.push_back(0);
    SmfBytes out;
    for (std::size_t i = groups.size(); i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(groups[i] | (i != 0 ? 0x80 : 0)));
    return out;
}

// The data of one track chunk.
class SmfTrack {
public:
    // Bytes exactly as given (running status, damaged events, ...).
    SmfTrack& raw(std::initializer_list<std::uint8_t> more) { return raw(SmfBytes(more)); }
    SmfTrack& raw(const SmfBytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    SmfTrack& delta(std::uint32_t ticks) { return raw(smfQuantity(ticks)); }
    // A delta time followed by the given bytes.
    SmfTrack& event(std::uint32_t ticks, std::initializer_list<std::uint8_t> more)
    {
        delta(ticks);
        return raw(more);
    }

    SmfTrack& noteOn(std::uint32_t ticks, int channel, int note, int velocity)
    {
        return channelEvent(ticks, 0x90, channel, note, velocity);
    }
    SmfTrack& noteOff(std::uint32_t ticks, int channel, int note, int velocity = 0)
    {
        return channelEvent(ticks, 0x80, channel, note, velocity);
    }
    SmfTrack& controller(std::uint32_t ticks, int channel, int number, int value)
    {
        return channelEvent(ticks, 0xB0, channel, number, value);
    }
    SmfTrack& pitchBend(std::uint32_t ticks, int channel, int low, int high)
    {
        return channelEvent(ticks, 0xE0, channel, low, high);
    }
    SmfTrack& program(std::uint32_t ticks, int channel, int number)
    {
        delta(ticks);
        return raw({static_cast<std::uint8_t>(0xC0 | (channel & 0x0F)), static_cast<std::uint8_t>(number)});
    }

    SmfTrack& meta(std::uint32_t ticks, int type, const SmfBytes& data)
    {
        delta(ticks);
        raw({0xFF, static_cast<std::uint8_t>(type)});
        raw(smfQuantity(static_cast<std::uint32_t>(data.size())));
        return raw(data);
    }
    SmfTrack& name(std::uint32_t ticks, const std::string& text)
    {
        return meta(ticks, 0x03, SmfBytes(text.begin(), text.end()));
    }
    SmfTrack& tempo(std::uint32_t ticks, std::uint32_t microsPerQuarter)
    {
        return meta(ticks, 0x51,
                    {static_cast<std::uint8_t>(microsPerQuarter >> 16), static_cast<std::uint8_t>(microsPerQuarter >> 8),
                     static_cast<std::uint8_t>(microsPerQuarter)});
    }
    // status 0xF0 or 0xF7, then the length and the data bytes.
    SmfTrack& sysex(std::uint32_t ticks, std::uint8_t status, const SmfBytes& data)
    {
        delta(ticks);
        raw({status});
        raw(smfQuantity(static_cast<std::uint32_t>(data.size())));
        return raw(data);
    }
    SmfTrack& end(std::uint32_t ticks = 0) { return meta(ticks, 0x2F, {}); }

    SmfBytes bytes;

private:
    SmfTrack& channelEvent(std::uint32_t ticks, int kind, int channel, int data1, int data2)
    {
        delta(ticks);
        return raw({static_cast<std::uint8_t>(kind | (channel & 0x0F)), static_cast<std::uint8_t>(data1),
                    static_cast<std::uint8_t>(data2)});
    }
};

// A whole file: the 14-byte header, then the chunks in the order added.
class SmfBuilder {
public:
    explicit SmfBuilder(int format = 1, int division = 480) : format(format), division(division) {}

    SmfBuilder& track(const SmfTrack& t) { return chunk("MTrk", t.bytes); }
    // Any chunk; `declaredLength` replaces the true length in its header.
    SmfBuilder& chunk(const char (&tag)[5], const SmfBytes& data,
                      std::optional<std::uint32_t> declaredLength = std::nullopt)
    {
        body.insert(body.end(), tag, tag + 4);
        put32(body, declaredLength.value_or(static_cast<std::uint32_t>(data.size())));
        body.insert(body.end(), data.begin(), data.end());
        ++chunks;
        return *this;
    }
    // Bytes after the chunks, as they are.
    SmfBuilder& raw(const SmfBytes& more)
    {
        body.insert(body.end(), more.begin(), more.end());
        return *this;
    }
    // The header's track count; by default the number of chunks added.
    SmfBuilder& declaredTracks(int count)
    {
        trackCount = count;
        return *this;
    }
    // The header's length field; 6 unless told otherwise.
    SmfBuilder& headerLength(std::uint32_t length)
    {
        headerSize = length;
        return *this;
    }

    SmfBytes build() const
    {
        SmfBytes out = {'M', 'T', 'h', 'd'};
        put32(out, headerSize);
        put16(out, format);
        put16(out, trackCount.value_or(chunks));
        put16(out, division);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    static void put16(SmfBytes& out, int value)
    {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    static void put32(SmfBytes& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }

    int format;
    int division;
    std::optional<int> trackCount;
    std::uint32_t headerSize = 6;
    int chunks = 0;
    SmfBytes body;
};
