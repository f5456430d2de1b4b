/*
 * Swaps the message sink for a lambda on construction and puts the earlier one back on
 * destruction, so recorders that overlap must be destroyed in reverse order of creation.
 */
#pragma once

#include "Message.h"

#include <string>
#include <vector>

// Installs itself as the message sink for its lifetime and records every message.
struct MessageRecorder {
    struct Entry {
        std::wstring caption;
        std::wstring text;
    };
    std::vector<Entry> messages;

    MessageRecorder()
    {
        previous = setMessageSink([this](const std::wstring& caption, const std::wstring& text) {
            messages.push_back({caption, text});
        });
    }
    ~MessageRecorder() { setMessageSink(previous); }
    // The installed sink captures this object's address, and a copy's destructor would restore the
    // earlier sink too soon.
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<std::wstring> texts() const
    {
        std::vector<std::wstring> out;
        for (const auto& m : messages)
            out.push_back(m.text);
        return out;
    }
    void clear() { messages.clear(); }

private:
    MessageSink previous;
};
