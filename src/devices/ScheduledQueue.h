#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Messages waiting for their moments: the earliest first and, of one moment, the
// first handed over. T has a `when` and an `order` that counts the hand-overs.
//
// A heap in a vector whose room its owner makes once (reserve): within that room
// nothing here allocates, so the synthesiser's audio callback can keep one.
template <class T>
class ScheduledQueue {
public:
    void reserve(std::size_t room) { items.reserve(room); }
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
    bool hasRoom() const { return items.size() < items.capacity(); }
    const T& front() const { return items.front(); }

    void push(T item)
    {
        items.push_back(std::move(item));
        std::push_heap(items.begin(), items.end(), Later{});
    }

    T pop()
    {
        std::pop_heap(items.begin(), items.end(), Later{});
        T item = std::move(items.back());
        items.pop_back();
        return item;
    }

    // `drop` is asked once about each message, so it may also let go of what a
    // dropped one holds.
    template <class Drop>
    void dropWhere(Drop drop)
    {
        std::erase_if(items, drop);
        std::make_heap(items.begin(), items.end(), Later{});
    }

    void clear() { items.clear(); }

private:
    // The later message sinks, so the earliest is at the front.
    struct Later {
        bool operator()(const T& a, const T& b) const
        {
            return a.when != b.when ? a.when > b.when : a.order > b.order;
        }
    };

    std::vector<T> items;
};
